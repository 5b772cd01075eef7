// The instructions page's data: the templates and the instruction settings, loaded together, and
// the settings written back a moment after the user's last change.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, isInShell, type InstructionSettings, type InstructionTemplate } from '../../ipc';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { useBackendEvent } from '../../app/hooks';
import { SAVE_DELAY_MS, failureNotice } from '../preferences/useSettingsGroup';
import { EMPTY_SETTINGS, cleanSettings, readSettings, readTemplates } from './instructionsModel';

export function useInstructions(loadFallback: string) {
  const [templates, setTemplates] = useState<InstructionTemplate[]>([]);
  const [settings, setSettings] = useState<InstructionSettings>(EMPTY_SETTINGS);
  const [loading, setLoading] = useState(isInShell);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [saving, setSaving] = useState(false);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const settingsRef = useRef(settings);
  // Set by every change on the page, cleared by the save that sends it.
  const unsaved = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const show = useCallback((next: InstructionSettings) => {
    settingsRef.current = next;
    setSettings(next);
  }, []);

  // State changes only in the answers' callbacks: the opening load runs from an effect.
  const fetchAll = useCallback(() => {
    if (!isInShell()) return Promise.resolve();
    return Promise.all([invoke('backend_list_instruction_templates'), invoke('get_instruction_settings')]).then(
      ([list, received]) => {
        const listed = readTemplates(list);
        const cleaned = cleanSettings(readSettings(received), listed);
        setTemplates(listed);
        show(cleaned.settings);
        if (cleaned.changed) invoke('set_instruction_settings', { settings: cleaned.settings }).catch(() => {});
        setLoading(false);
      },
      (e: unknown) => {
        setError(failureNotice(e, loadFallback));
        setLoading(false);
      },
    );
  }, [loadFallback, show]);

  const reload = useCallback(() => {
    setLoading(true);
    setError(null);
    return fetchAll();
  }, [fetchAll]);

  useEffect(() => {
    void fetchAll();
  }, [fetchAll]);
  useBackendEvent('instruction_templates_updated', () => void reload());

  const save = useCallback(async () => {
    timer.current = null;
    unsaved.current = false;
    setSaving(true);
    try {
      const reply = await invoke('set_instruction_settings', { settings: settingsRef.current });
      if (reply !== null && typeof reply === 'object' && !unsaved.current) show(readSettings(reply));
      setSavedAt(Date.now());
    } catch (e) {
      setError(classifyError(e));
    } finally {
      setSaving(false);
    }
  }, [show]);

  const change = useCallback(
    (next: InstructionSettings) => {
      show(next);
      unsaved.current = true;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => void save(), SAVE_DELAY_MS);
    },
    [save, show],
  );

  // Leaving the page sends a change still waiting for its delay rather than dropping it.
  useEffect(
    () => () => {
      if (timer.current === null) return;
      clearTimeout(timer.current);
      void save();
    },
    [save],
  );

  return { templates, settings, loading, error, saving, savedAt, change, reload, dismissError: () => setError(null) };
}
