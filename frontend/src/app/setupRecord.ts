// Whether the setup assistant was completed for this storage profile (kept in the page's storage).
import { invoke, isInShell } from '../ipc';
import { readJson, setupAssistantKey, writeJson } from './storage';

export interface SetupRecord {
  completed_at: string | null;
  last_seen_version: number;
}

export const SETUP_RECORD_VERSION = 1;

/** The record's key for this storage profile; the default key when the paths cannot be read. */
export async function setupRecordKey(): Promise<string> {
  if (!isInShell()) return setupAssistantKey(null);
  const paths = await invoke('get_runtime_storage_paths').catch(() => null);
  return setupAssistantKey(paths);
}

export function setupCompleted(key: string): boolean {
  const record = readJson<Partial<SetupRecord>>(key);
  return typeof record?.completed_at === 'string' && record.completed_at !== '';
}

export function markSetupCompleted(key: string, at: Date): void {
  const record: SetupRecord = { completed_at: at.toISOString(), last_seen_version: SETUP_RECORD_VERSION };
  writeJson(key, record);
}
