import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSerialPoller } from './serialPoller';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('createSerialPoller', () => {
  it.each([0, -5, Number.NaN, Number.POSITIVE_INFINITY])('refuses the interval %s', (interval) => {
    expect(() => createSerialPoller({ intervalMs: interval, run: () => {} })).toThrow(
      'Serial polling interval must be greater than zero',
    );
  });

  it('runs at once, then plans the next run only after the previous one ended', async () => {
    let release: () => void = () => {};
    const run = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const poller = createSerialPoller({ intervalMs: 1000, run });
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(1);
    expect(poller.running).toBe(true);

    await vi.advanceTimersByTimeAsync(5000); // still running: nothing new starts
    expect(run).toHaveBeenCalledTimes(1);
    poller.runNow(); // ignored while running
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(1);

    release();
    await vi.advanceTimersByTimeAsync(999);
    expect(run).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(2);
    poller.stop();
  });

  it('reports a failed run and keeps polling', async () => {
    const onError = vi.fn();
    const run = vi.fn().mockRejectedValueOnce(new Error('down')).mockResolvedValue(undefined);
    const poller = createSerialPoller({ intervalMs: 100, run, onError });
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(onError).toHaveBeenCalledWith(new Error('down'));
    await vi.advanceTimersByTimeAsync(100);
    expect(run).toHaveBeenCalledTimes(2);
    poller.stop();
  });

  it('skips runs while paused, runs now on request, and stops for good', async () => {
    let paused = true;
    const run = vi.fn();
    const poller = createSerialPoller({ intervalMs: 100, run, isPaused: () => paused });
    poller.start();
    await vi.advanceTimersByTimeAsync(350);
    expect(run).not.toHaveBeenCalled();

    paused = false;
    poller.runNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(1);

    poller.stop();
    poller.runNow();
    await vi.advanceTimersByTimeAsync(1000);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
