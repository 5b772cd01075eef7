// A poller whose next run is planned only after the previous one has ended.

export interface SerialPollerOptions {
  intervalMs: number;
  run: () => Promise<void> | void;
  onError?: (error: unknown) => void;
  /** Checked when a run is due; a paused run is skipped and planned again. */
  isPaused?: () => boolean;
}

export interface SerialPoller {
  start(): void;
  stop(): void;
  /** Plans a run with no delay, unless stopped or already running. */
  runNow(): void;
  readonly running: boolean;
}

export function createSerialPoller(options: SerialPollerOptions): SerialPoller {
  const { intervalMs, run, onError, isPaused } = options;
  if (typeof intervalMs !== 'number' || !Number.isFinite(intervalMs) || intervalMs <= 0) {
    throw new Error('Serial polling interval must be greater than zero');
  }
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = true;
  let running = false;

  const plan = (delay: number) => {
    if (stopped) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(tick, delay);
  };

  async function tick() {
    timer = null;
    if (stopped || running) return;
    if (isPaused?.()) {
      plan(intervalMs);
      return;
    }
    running = true;
    try {
      await run();
    } catch (error) {
      onError?.(error);
    } finally {
      running = false;
      plan(intervalMs);
    }
  }

  return {
    start() {
      if (!stopped) return;
      stopped = false;
      plan(0);
    },
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
    runNow() {
      if (stopped || running) return;
      plan(0);
    },
    get running() {
      return running;
    },
  };
}
