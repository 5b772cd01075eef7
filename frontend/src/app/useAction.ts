// A user action whose failure the page shows as the frame's error notice, never swallowed.
import { useState } from 'react';
import { classifyError, type ErrorNotice } from './errors';

export interface Action<A extends unknown[]> {
  /** Runs the action; resolves true when it succeeded, false when its failure became `notice`. */
  run: (...args: A) => Promise<boolean>;
  /** True while a run is in progress. */
  pending: boolean;
  /** The classified failure of the last run, until the next run or `clear`. */
  notice: ErrorNotice | null;
  clear: () => void;
}

export function useAction<A extends unknown[]>(action: (...args: A) => Promise<unknown>): Action<A> {
  const [running, setRunning] = useState(0);
  const [notice, setNotice] = useState<ErrorNotice | null>(null);
  const run = async (...args: A) => {
    setNotice(null);
    setRunning((n) => n + 1);
    try {
      await action(...args);
      return true;
    } catch (error) {
      setNotice(classifyError(error));
      return false;
    } finally {
      setRunning((n) => n - 1);
    }
  };
  return { run, pending: running > 0, notice, clear: () => setNotice(null) };
}
