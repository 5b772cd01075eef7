// Signing this device in with an e-mail code, and signing it out.
import { invoke, type BackendConfig } from '../../ipc';
import type { MessageKey } from '../../i18n';
import { credentialKind } from '../../app/backendConfig';

/** A failure the page words itself, as opposed to a command error for the error notice. */
export class AccountMessage extends Error {
  readonly key: MessageKey;
  constructor(key: MessageKey) {
    super(key);
    this.key = key;
  }
}

const isObject = (value: unknown) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Asks the configured service to e-mail a login code for this device. */
export async function requestLoginCode(config: BackendConfig, email: string): Promise<void> {
  const reply = await invoke('request_account_login_code', {
    baseUrl: config.base_url,
    email: email.trim(),
    deviceLabel: config.device_label,
    platform: config.device_platform,
  });
  if (!isObject(reply)) throw new AccountMessage('account.loginIncompleteResponse');
}

/**
 * Stores the code as the credential and checks it by listing the profiles. A refused code puts the
 * previous configuration back, so a failed sign-in never removes a working credential.
 */
export async function signInWithCode(config: BackendConfig, code: string): Promise<void> {
  await invoke('set_backend_config', { config: { ...config, api_key: code.trim() } });
  try {
    await invoke('backend_list_profiles');
  } catch (error) {
    await invoke('set_backend_config', { config }).catch(() => {});
    throw error;
  }
}

/**
 * Signs this device out: a device token is revoked on the service first, then the credential is
 * removed here whatever the service said. Returns the message to show.
 */
export async function signOut(config: BackendConfig): Promise<MessageKey> {
  let revoked = true;
  if (credentialKind(config.api_key) === 'device-token') {
    revoked = await invoke('revoke_current_device_token').then(
      () => true,
      () => false,
    );
  }
  await invoke('set_backend_config', { config: { ...config, api_key: '' } });
  return revoked ? 'account.logoutSuccess' : 'account.logoutLocalOnly';
}
