// The last microphone-level problem seen, kept by the main view so that the advice the badge asks
// for just before it opens Preferences is still there when the section shows.
import { listen, type TranscriptionResultPayload } from '../../ipc';
import { createListeners } from '../../app/listeners';

export type MicProblem = 'low' | 'clipping';

export interface MicAdviceStore {
  get(): MicProblem | null;
  subscribe(listener: () => void): () => void;
  /** Starts listening to the back-end; returns the stop function. */
  connect(): () => void;
  dismiss(): void;
}

const WARNING_PROBLEMS: Record<string, MicProblem> = { mic_level_low: 'low', mic_clipping: 'clipping' };

export function problemFromAdvice(payload: unknown): MicProblem | null {
  return payload === 'low' || payload === 'clipping' ? payload : null;
}

/** The last microphone problem among a transcription's warnings, if any. */
export function problemFromResult(payload: TranscriptionResultPayload | null | undefined): MicProblem | null {
  const warnings = Array.isArray(payload?.warnings) ? payload.warnings : [];
  let found: MicProblem | null = null;
  for (const warning of warnings) {
    const problem = typeof warning?.type === 'string' ? WARNING_PROBLEMS[warning.type] : undefined;
    if (problem) found = problem;
  }
  return found;
}

export function createMicAdviceStore(): MicAdviceStore {
  let problem: MicProblem | null = null;
  const listeners = createListeners();
  const set = (next: MicProblem | null) => {
    if (next === problem) return;
    problem = next;
    listeners.notify();
  };
  return {
    get: () => problem,
    subscribe: listeners.subscribe,
    connect() {
      const stops = [
        listen('mic_level_advice', (payload) => {
          const next = problemFromAdvice(payload);
          if (next) set(next);
        }),
        listen('transcription_result', (payload) => {
          const next = problemFromResult(payload);
          if (next) set(next);
        }),
      ];
      return () => stops.forEach((stop) => stop());
    },
    dismiss: () => set(null),
  };
}
