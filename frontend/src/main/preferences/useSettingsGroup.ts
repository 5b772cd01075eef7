// One group of settings on the Preferences page: read when the page opens, written back a short
// moment after the user's last change, with its own failure notice so one group never blocks another.
import { useCallback, useEffect, useRef, useState } from 'react';
import { isInShell } from '../../ipc';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { useLatest } from '../../app/hooks';

export const SAVE_DELAY_MS = 400;

/** The frame's notice for a failure; an error without any text shows the given fallback. */
export function failureNotice(error: unknown, fallback: string): ErrorNotice {
  const notice = classifyError(error);
  if (notice.text.trim() !== '') return notice;
  return { ...notice, messageKey: null, message: fallback, details: fallback };
}

export interface GroupSpec<T> {
  load: () => Promise<unknown>;
  save: (value: T) => Promise<unknown>;
  normalize: (raw: unknown) => T;
  defaults: T;
  /** Shown when a failure carries no text ("Failed to load history settings"). */
  loadFallback: string;
  saveFallback: string;
  /** False keeps the group unread (a group the back-end does not offer). */
  enabled?: boolean;
}

export interface SettingsGroup<T> {
  value: T;
  loaded: boolean;
  /** Time of the last successful write, ms since the epoch. */
  lastSaved: number | null;
  error: ErrorNotice | null;
  /** Reads the group again after a failed load. */
  retry(): void;
  /** Replaces the page copy and writes it SAVE_DELAY_MS after the last change. */
  change(next: T): void;
  /** Replaces the page copy and writes it at once; resolves whether the write succeeded. */
  saveNow(next: T): Promise<boolean>;
  /** Takes a value the back-end announced without writing it back. */
  adopt(next: T): void;
  dismissError(): void;
}

export function useSettingsGroup<T>(spec: GroupSpec<T>): SettingsGroup<T> {
  const specRef = useLatest(spec);
  const enabled = spec.enabled !== false && isInShell();
  const [value, setValue] = useState<T>(spec.defaults);
  const [loaded, setLoaded] = useState(false);
  const [lastSaved, setLastSaved] = useState<number | null>(null);
  const [error, setError] = useState<ErrorNotice | null>(null);
  // Bumped by retry(): reads the group again.
  const [attempt, setAttempt] = useState(0);
  // Read synchronously by write(): until the back-end's values arrived, the page holds only its
  // defaults, and writing them would overwrite what the user stored.
  const loadedRef = useRef(false);
  const valueRef = useRef<T>(spec.defaults);
  // Counts the user's changes: an answer that arrives after a newer change must not undo it.
  const revision = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const replace = useCallback((next: T) => {
    valueRef.current = next;
    setValue(next);
  }, []);

  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const startRevision = revision.current;
    specRef.current
      .load()
      .then((raw) => {
        if (!live) return;
        if (revision.current === startRevision) replace(specRef.current.normalize(raw));
        loadedRef.current = true;
        setLoaded(true);
        setError(null);
      })
      .catch((e: unknown) => {
        if (live) setError(failureNotice(e, specRef.current.loadFallback));
      });
    return () => {
      live = false;
    };
  }, [enabled, replace, specRef, attempt]);

  const write = useCallback(async (): Promise<boolean> => {
    if (!isInShell() || !loadedRef.current) return false;
    const sent = valueRef.current;
    const sentRevision = revision.current;
    try {
      const reply = await specRef.current.save(sent);
      if (reply !== null && reply !== undefined && revision.current === sentRevision) {
        replace(specRef.current.normalize(reply));
      }
      setLastSaved(Date.now());
      setError(null);
      return true;
    } catch (e) {
      setError(failureNotice(e, specRef.current.saveFallback));
      return false;
    }
  }, [replace, specRef]);

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const change = useCallback(
    (next: T) => {
      revision.current += 1;
      replace(next);
      cancelTimer();
      timer.current = setTimeout(() => {
        timer.current = null;
        void write();
      }, SAVE_DELAY_MS);
    },
    [replace, write],
  );

  const saveNow = useCallback(
    (next: T) => {
      revision.current += 1;
      replace(next);
      cancelTimer();
      return write();
    },
    [replace, write],
  );

  const adopt = useCallback(
    (next: T) => {
      if (timer.current === null) replace(next);
    },
    [replace],
  );

  // Leaving the page must not drop a change still waiting for its delay.
  useEffect(
    () => () => {
      if (timer.current === null) return;
      cancelTimer();
      void write();
    },
    [write],
  );

  const retry = useCallback(() => {
    setError(null);
    setAttempt((n) => n + 1);
  }, []);

  return { value, loaded, lastSaved, error, retry, change, saveNow, adopt, dismissError: () => setError(null) };
}
