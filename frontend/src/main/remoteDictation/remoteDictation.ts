// The pieces of the mobile dictation listener that need no socket: the listener's address, the
// ticket outside the shell, the stored switch, the once-only delivery and the card's status label.
import type { BackendConfig } from '../../ipc';
import type { MessageKey } from '../../i18n';
import { BUILD_SETTINGS } from '../../app/buildSettings';
import { credentialKind } from '../../app/backendConfig';
import { STORAGE_KEYS } from '../../app/storage';
import { baseAddress } from '../preferences/serviceInstances';

export const DEFAULT_DEVICE_ID = 'desktop-win-v2';
export const DEFAULT_DEVICE_PLATFORM = 'desktop-windows';
export const LISTEN_PATH = '/remote-dictations/listen';
export const TICKET_PATH = '/remote-dictations/listener-ticket';

export type RemoteStatus = 'off' | 'listening' | 'connected' | 'receiving' | 'inserting' | 'error';

/** A catalogue key, or a failure's own words. */
export type StatusMessage = { key: MessageKey } | { text: string };

export interface RemoteDictationListener {
  enabled: boolean;
  status: RemoteStatus;
  message: StatusMessage | null;
  lastText: string | null;
  lastRemoteDictationId: string | null;
  /** Why the last insertion failed, as the card says it. */
  lastError: StatusMessage | null;
  /** Raised by a configuration change, which forces a new connection. */
  reconnectToken: number;
}

/** The service's address as the listener uses it: an empty one is the production service's. */
export function serviceBase(baseUrl: string | null | undefined, productionUrl = BUILD_SETTINGS.productionUrl): string {
  const base = baseAddress(baseUrl ?? '') || baseAddress(productionUrl);
  return /^https?:\/\//i.test(base) ? base : `https://${base}`;
}

const deviceIdOf = (deviceId: string | null | undefined) => deviceId?.trim() || DEFAULT_DEVICE_ID;

/** The listener's WebSocket address: "ws:" for an "http:" service, "wss:" otherwise. */
export function listenerUrl(
  baseUrl: string | null | undefined,
  ticket: string,
  deviceId: string | null | undefined,
): string {
  const base = serviceBase(baseUrl);
  const scheme = /^http:/i.test(base) ? 'ws:' : 'wss:';
  const query = new URLSearchParams({ ticket, device_id: deviceIdOf(deviceId) });
  return `${scheme}${base.replace(/^https?:/i, '')}${LISTEN_PATH}?${query.toString()}`;
}

/**
 * Outside the shell (a development page in a browser) the ticket is asked of the service directly,
 * with the credential in the header its kind calls for.
 */
export async function requestTicketDirectly(config: BackendConfig, fetcher: typeof fetch = fetch): Promise<string> {
  const key = config.api_key.trim();
  const headers: Record<string, string> = {
    'X-Device-Id': deviceIdOf(config.device_id),
    'X-Device-Platform': config.device_platform?.trim() || DEFAULT_DEVICE_PLATFORM,
  };
  if (config.device_label?.trim()) headers['X-Device-Label'] = config.device_label.trim();
  if (credentialKind(key) === 'device-token') headers.Authorization = `Bearer ${key}`;
  else headers['X-API-Key'] = key;
  const response = await fetcher(serviceBase(config.base_url) + TICKET_PATH, { method: 'POST', headers });
  // Read by the error classifier like a service reply: its status decides the sentence.
  if (!response.ok) throw new Error(JSON.stringify({ message: 'listener ticket refused', status: response.status }));
  const body: unknown = await response.json();
  const ticket = (body as { ticket?: unknown } | null)?.ticket;
  return typeof ticket === 'string' ? ticket : '';
}

/** Any stored value but "0", and none, reads as on. */
export function readEnabled(): boolean {
  try {
    return window.localStorage.getItem(STORAGE_KEYS.remoteDictationEnabled) !== '0';
  } catch {
    return true;
  }
}

export function writeEnabled(enabled: boolean): void {
  try {
    window.localStorage.setItem(STORAGE_KEYS.remoteDictationEnabled, enabled ? '1' : '0');
  } catch {
    /* storage disabled: the switch lasts for this page only */
  }
}

/**
 * Failures after which the text may still be inserted: the program did not take the call in time (it
 * may run it when it gets to it) or the insertion outlived the command's wait (it goes on).
 */
const UNSETTLED_INSERTION = ['the program did not take the call', 'injection timeout'];

export function mayStillInsert(error: unknown): boolean {
  const words = error instanceof Error ? error.message : String(error);
  return UNSETTLED_INSERTION.some((needle) => words.includes(needle));
}

/**
 * Inserts each remote dictation at most once: a delivery of an id in progress is that delivery; an id
 * already inserted is only acknowledged again; an id whose insertion failed in a way that may still
 * insert it is never inserted again (its failure stands, and the text stays to be copied).
 */
export class RemoteDictationDelivery {
  private readonly inserted = new Set<string>();
  private readonly unsettled = new Map<string, unknown>();
  private readonly inProgress = new Map<string, Promise<void>>();

  wasInserted(id: string): boolean {
    return this.inserted.has(id);
  }

  deliver(id: string, insert: () => Promise<void>, acknowledge: () => Promise<void>): Promise<void> {
    const running = this.inProgress.get(id);
    if (running) return running;
    const delivery = (async () => {
      try {
        if (!this.inserted.has(id)) {
          if (this.unsettled.has(id)) throw this.unsettled.get(id);
          try {
            await insert();
          } catch (error) {
            if (mayStillInsert(error)) this.unsettled.set(id, error);
            throw error;
          }
          this.inserted.add(id);
        }
        await acknowledge();
      } finally {
        this.inProgress.delete(id);
      }
    })();
    this.inProgress.set(id, delivery);
    return delivery;
  }
}

/** The card's status label. */
export function statusLabelKey(listener: Pick<RemoteDictationListener, 'enabled' | 'status'>): MessageKey {
  const { enabled, status } = listener;
  if (enabled && (status === 'connected' || status === 'listening')) return 'remoteDictation.status.connected';
  if (status === 'receiving') return 'remoteDictation.status.receiving';
  if (status === 'inserting') return 'remoteDictation.status.inserting';
  if (status === 'error') return 'remoteDictation.status.error';
  return enabled ? 'remoteDictation.status.connecting' : 'remoteDictation.status.off';
}
