import { invoke, isInShell, type BackendConfig } from '../ipc';
import { STORAGE_KEYS, readJson } from './storage';

export const DEVICE_TOKEN_PREFIX = 'vello_';

export type CredentialKind = 'none' | 'device-token' | 'legacy-key';

export function credentialKind(apiKey: string | null | undefined): CredentialKind {
  const key = (apiKey ?? '').trim();
  if (key === '') return 'none';
  return key.startsWith(DEVICE_TOKEN_PREFIX) ? 'device-token' : 'legacy-key';
}

/** The back-end configuration; outside the shell, the page's own stand-in. */
export async function loadBackendConfig(): Promise<BackendConfig | null> {
  if (!isInShell()) return readJson<BackendConfig>(STORAGE_KEYS.webBackendConfig);
  return invoke('get_backend_config');
}

/** Setup is needed when the configuration has no credential; an unreadable one counts as none. */
export async function readSetupNeeded(): Promise<boolean> {
  try {
    const config = await loadBackendConfig();
    return credentialKind(config?.api_key) === 'none';
  } catch {
    return true;
  }
}
