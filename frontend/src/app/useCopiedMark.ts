import { useEffect, useState } from 'react';

/**
 * A "copied" mark shown for `durationMs` after a copy; `which` tells several copy buttons apart.
 * A new copy restarts the period.
 */
export function useCopiedMark<K extends string = 'copied'>(durationMs: number) {
  const [mark, setMark] = useState<{ which: K; at: number } | null>(null);
  useEffect(() => {
    if (mark === null) return;
    const timer = setTimeout(() => setMark(null), durationMs);
    return () => clearTimeout(timer);
  }, [mark, durationMs]);
  return {
    /** The button whose mark is showing, or null. */
    shown: mark?.which ?? null,
    show: (which: K) => setMark({ which, at: Date.now() }),
  };
}
