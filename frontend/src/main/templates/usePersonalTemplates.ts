// The personal templates, loaded at opening and again whenever any part of the page changed them.
import { useCallback, useEffect, useState } from 'react';
import { emitToAll, invoke, isInShell } from '../../ipc';
import type { ErrorNotice } from '../../app/errors';
import { useBackendEvent, useLatest } from '../../app/hooks';
import { failureNotice } from '../preferences/useSettingsGroup';
import { readPersonal, type PersonalTemplate } from './templatesModel';

/** Tells the section and the draft dialog that the personal templates changed. */
export function announceTemplatesChanged(): void {
  emitToAll('dictation_macros_updated', { source: 'templates' }).catch(() => {});
}

export function usePersonalTemplates(loadFallback: string) {
  const [templates, setTemplates] = useState<PersonalTemplate[]>([]);
  const [loading, setLoading] = useState(isInShell);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const fallback = useLatest(loadFallback);

  // State changes only in the answer's callbacks: the opening load runs from an effect.
  const load = useCallback(() => {
    if (!isInShell()) return Promise.resolve();
    return invoke('backend_list_dictation_macros').then(
      (list) => {
        setTemplates(readPersonal(list ?? []));
        setError(null);
        setLoading(false);
      },
      (e: unknown) => {
        setError(failureNotice(e, fallback.current));
        setLoading(false);
      },
    );
  }, [fallback]);

  useEffect(() => {
    void load();
  }, [load]);
  useBackendEvent('dictation_macros_updated', () => void load());

  return { templates, loading, error, load, dismissError: () => setError(null) };
}
