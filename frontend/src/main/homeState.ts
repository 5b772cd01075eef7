// The home page's live dictation state, derived from back-end events.
import type { MessageKey } from '../i18n';
import type {
  AudioLevelSample,
  InjectionFailedPayload,
  InjectionSucceededPayload,
  TranscriptionResultPayload,
  TranscriptionWarning,
} from '../ipc';

export const LEVEL_BARS = 10;
export const MIN_BAR_HEIGHT = 0.04;
export const SILENCE_RMS = 0.006;
export const SILENCE_PEAK = 0.02;
export const SILENCE_NOTICE_MS = 2000;
export const INSERTED_RESULT_MS = 8000;

export function levelOf(sample: Pick<AudioLevelSample, 'rms' | 'peak'>): number {
  return Math.min(1, Math.max(sample.rms * 18, sample.peak * 1.8));
}

export function isLevelSample(value: unknown): value is AudioLevelSample {
  const v = value as AudioLevelSample | null;
  return (
    v !== null &&
    typeof v === 'object' &&
    typeof v.rms === 'number' &&
    Number.isFinite(v.rms) &&
    typeof v.peak === 'number' &&
    Number.isFinite(v.peak)
  );
}

/** Shifts one level into the meter; bars never fall under the minimum height. */
export function shiftLevels(levels: readonly number[], level: number): number[] {
  return [...levels.slice(-(LEVEL_BARS - 1)), level];
}

export function barHeight(level: number): number {
  return Math.max(MIN_BAR_HEIGHT, Math.min(1, level));
}

/** Start of the running silence period (ms), or null while there is sound. */
export function nextSilenceStart(current: number | null, sample: AudioLevelSample): number | null {
  const quiet = sample.rms < SILENCE_RMS && sample.peak < SILENCE_PEAK;
  if (!quiet) return null;
  return current ?? sample.timestamp_ms;
}

export function isSilent(silenceStart: number | null, nowMs: number): boolean {
  return silenceStart !== null && nowMs - silenceStart > SILENCE_NOTICE_MS;
}

export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const minutes = Math.floor(total / 60);
  const seconds = total % 60;
  return `${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}`;
}

export type ResultKind = 'inserted' | 'clipboard' | 'failed';

export interface LastResult {
  kind: ResultKind;
  /** The event's own message or reason, shown before the default body. */
  message: string | null;
  at: number;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value.trim() !== '' ? value : null);

export function resultFromSuccess(payload: InjectionSucceededPayload | null, at: number): LastResult {
  const kind: ResultKind = payload?.method === 'clipboard' ? 'clipboard' : 'inserted';
  return { kind, message: text(payload?.message), at };
}

export function resultFromFailure(payload: InjectionFailedPayload | null, at: number): LastResult {
  return { kind: 'failed', message: text(payload?.reason) ?? text(payload?.message), at };
}

export type HomeState = 'recording' | 'processing' | 'error' | ResultKind | 'idle';

export function homeState(recording: string, result: LastResult | null): HomeState {
  if (recording === 'recording' || recording === 'processing' || recording === 'error') return recording;
  return result?.kind ?? 'idle';
}

export const HOME_STATE_TITLES: Record<HomeState, MessageKey> = {
  recording: 'home.state.recording.title',
  processing: 'home.state.processing.title',
  inserted: 'home.state.inserted.title',
  clipboard: 'home.state.clipboard.title',
  failed: 'home.result.failed',
  error: 'home.state.error.title',
  idle: 'home.state.idle.title',
};

/** The body shown under a result's own text. */
export const RESULT_BODIES: Record<ResultKind, MessageKey | null> = {
  inserted: 'home.state.inserted.body',
  clipboard: 'home.state.clipboard.body',
  failed: null,
};

function stringList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((v): v is string => typeof v === 'string')
    .map((v) => v.trim())
    .filter((v) => v !== '');
}

export interface ResultExtras {
  commandsApplied: string[];
  warnings: TranscriptionWarning[];
}

export function extrasFromResult(payload: TranscriptionResultPayload | null): ResultExtras {
  const own = payload?.commands_applied;
  const commands = own !== undefined && own !== null ? own : payload?.raw?.commands_applied;
  const warnings = Array.isArray(payload?.warnings)
    ? payload.warnings.filter((w): w is TranscriptionWarning => w !== null && typeof w === 'object')
    : [];
  return { commandsApplied: stringList(commands), warnings };
}

const WARNING_TEXTS: Record<string, MessageKey> = {
  min_duration: 'home.result.warning.tooShort',
  empty_transcription: 'transcribe.resultReadyNoText',
  deadline_fallback: 'home.result.warning.deadlineFallback',
  mic_level_low: 'home.result.warning.micLevelLow',
  mic_clipping: 'home.result.warning.micClipping',
};

export function warningTextKey(warning: TranscriptionWarning): MessageKey | null {
  return (warning.type && WARNING_TEXTS[warning.type]) || null;
}
