import { describe, expect, it, vi } from 'vitest';
import { ServiceStatusMonitor, type ServiceStatusDeps } from './serviceStatus';

function monitorWith(overrides: Partial<ServiceStatusDeps> = {}) {
  let now = 1_000_000;
  const deps = {
    inShell: () => true,
    setupNeeded: vi.fn(async () => false),
    healthCheck: vi.fn(async () => ({ ok: true })),
    refreshCatalogues: vi.fn(async () => undefined),
    pullHistory: vi.fn(async () => undefined),
    now: () => now,
    isHidden: () => false,
    ...overrides,
  };
  const monitor = new ServiceStatusMonitor(deps);
  return { monitor, deps, advance: (ms: number) => (now += ms) };
}

describe('ServiceStatusMonitor', () => {
  it('refreshes and pulls after the first good check, then only every 300 seconds', async () => {
    const { monitor, deps, advance } = monitorWith();
    await monitor.check();
    expect(monitor.get()).toEqual({ status: 'ok', error: null });
    expect(deps.refreshCatalogues).toHaveBeenCalledTimes(1);
    expect(deps.pullHistory).toHaveBeenCalledTimes(1);

    advance(30_000);
    await monitor.check();
    expect(deps.healthCheck).toHaveBeenCalledTimes(2);
    expect(deps.refreshCatalogues).toHaveBeenCalledTimes(1);

    advance(271_000);
    await monitor.check();
    expect(deps.refreshCatalogues).toHaveBeenCalledTimes(2);
    expect(deps.pullHistory).toHaveBeenCalledTimes(2);
  });

  it('asks nothing of the service when setup is needed', async () => {
    const { monitor, deps } = monitorWith({ setupNeeded: vi.fn(async () => true) });
    await monitor.check();
    expect(monitor.get().status).toBe('missing');
    expect(deps.healthCheck).not.toHaveBeenCalled();
  });

  it('keeps the classified error of a failed check and refreshes nothing', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failure = JSON.stringify({ message: 'down', request_id: 'r1', status: 503, type: 'backend_response' });
    const { monitor, deps } = monitorWith({ healthCheck: vi.fn(async () => Promise.reject(failure)) });
    await monitor.check();
    expect(monitor.get().status).toBe('error');
    expect(monitor.get().error).toMatchObject({ messageKey: 'errors.unavailable', status: 503, requestId: 'r1' });
    expect(deps.refreshCatalogues).not.toHaveBeenCalled();
    expect(deps.pullHistory).not.toHaveBeenCalled();
  });

  it('outside the shell reports setup or ok without calling anything', async () => {
    const outside = monitorWith({ inShell: () => false });
    await outside.monitor.check();
    expect(outside.monitor.get().status).toBe('ok');
    expect(outside.deps.healthCheck).not.toHaveBeenCalled();

    const missing = monitorWith({ inShell: () => false, setupNeeded: vi.fn(async () => true) });
    await missing.monitor.check();
    expect(missing.monitor.get().status).toBe('missing');
  });

  it('shows "checking" during a check and hands a second request the running one', async () => {
    let finish: () => void = () => {};
    const { monitor, deps } = monitorWith({
      healthCheck: vi.fn(() => new Promise((resolve) => (finish = () => resolve(null)))),
    });
    const first = monitor.check();
    const second = monitor.check();
    expect(second).toBe(first);
    await vi.waitFor(() => expect(monitor.get().status).toBe('checking'));
    finish();
    await first;
    expect(deps.healthCheck).toHaveBeenCalledTimes(1);
    expect(monitor.get().status).toBe('ok');
  });
});
