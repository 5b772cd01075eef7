// The main window's service status: a health check every 30 s, with the periodic refreshes it unlocks.
import { useEffect, useSyncExternalStore } from 'react';
import { invoke, isInShell } from '../ipc';
import { classifyError, type ErrorNotice } from './errors';
import { readSetupNeeded } from './backendConfig';
import { createSerialPoller, type SerialPoller } from './serialPoller';

export type ServiceStatus = 'unknown' | 'checking' | 'ok' | 'error' | 'missing';

export const STATUS_INTERVAL_MS = 30_000;
export const REFRESH_AFTER_MS = 300_000;

export interface ServiceStatusSnapshot {
  status: ServiceStatus;
  error: ErrorNotice | null;
}

export interface ServiceStatusDeps {
  inShell: () => boolean;
  setupNeeded: () => Promise<boolean>;
  healthCheck: () => Promise<unknown>;
  refreshCatalogues: () => Promise<unknown>;
  pullHistory: () => Promise<unknown>;
  now: () => number;
  isHidden: () => boolean;
}

const defaultDeps: ServiceStatusDeps = {
  inShell: isInShell,
  setupNeeded: readSetupNeeded,
  healthCheck: () => invoke('backend_health_check'),
  refreshCatalogues: () =>
    Promise.allSettled([invoke('backend_list_profiles'), invoke('backend_list_instruction_templates')]),
  pullHistory: () => invoke('sync_pull'),
  now: () => Date.now(),
  isHidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
};

export class ServiceStatusMonitor {
  private snapshot: ServiceStatusSnapshot = { status: 'unknown', error: null };
  private readonly listeners = new Set<() => void>();
  private readonly deps: ServiceStatusDeps;
  private readonly poller: SerialPoller;
  private inFlight: Promise<void> | null = null;
  // Both start at zero so that the first good check refreshes and pulls.
  private lastRefresh = 0;
  private lastPull = 0;

  constructor(deps: Partial<ServiceStatusDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
    this.poller = createSerialPoller({
      intervalMs: STATUS_INTERVAL_MS,
      run: () => this.check(),
      isPaused: () => this.deps.isHidden(),
      onError: (error) => console.warn('Service status check failed', error),
    });
  }

  get = (): ServiceStatusSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  start(): void {
    this.poller.start();
  }

  stop(): void {
    this.poller.stop();
  }

  /** The document came back into view: check now unless a check is running. */
  wake(): void {
    if (!this.inFlight) this.poller.runNow();
  }

  /** One check; a request while one runs returns the running one. */
  check(): Promise<void> {
    if (!this.inFlight) {
      this.inFlight = this.runCheck().finally(() => {
        this.inFlight = null;
      });
    }
    return this.inFlight;
  }

  private set(next: ServiceStatusSnapshot): void {
    this.snapshot = next;
    for (const l of Array.from(this.listeners)) l();
  }

  private async runCheck(): Promise<void> {
    const setupNeeded = await this.deps.setupNeeded();
    if (!this.deps.inShell()) {
      this.set({ status: setupNeeded ? 'missing' : 'ok', error: null });
      return;
    }
    if (setupNeeded) {
      this.set({ status: 'missing', error: null });
      return;
    }
    this.set({ status: 'checking', error: this.snapshot.error });
    try {
      await this.deps.healthCheck();
    } catch (error) {
      this.set({ status: 'error', error: classifyError(error) });
      return;
    }
    this.set({ status: 'ok', error: null });
    const now = this.deps.now();
    if (now - this.lastRefresh > REFRESH_AFTER_MS) {
      this.lastRefresh = now;
      this.deps.refreshCatalogues().catch(() => {});
    }
    if (now - this.lastPull > REFRESH_AFTER_MS) {
      this.lastPull = now;
      this.deps.pullHistory().catch(() => {});
    }
  }
}

export const STATUS_LABEL_KEYS = {
  ok: 'service.status.ready',
  checking: 'service.status.checking',
  error: 'service.status.unavailable',
  missing: 'service.status.setupRequired',
  unknown: 'service.status.unknown',
} as const;

export function useServiceStatus(monitor: ServiceStatusMonitor): ServiceStatusSnapshot {
  useEffect(() => {
    monitor.start();
    const onVisibility = () => {
      if (document.visibilityState === 'visible') monitor.wake();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      monitor.stop();
    };
  }, [monitor]);
  return useSyncExternalStore(monitor.subscribe, monitor.get, monitor.get);
}
