// What the badge shows, derived from its sources; kept pure so each rule can be checked alone.
import type { MessageKey } from '../i18n';
import type { DictationContextSession, DictationContextTerm, TranscriptionResultPayload } from '../ipc';

export type MicProblem = 'low' | 'clipping';
export type BadgeVisibilitySetting = 'always' | 'dictation';

export const DEVICE_POLL_MS = 8000;
export const MIC_PROBLEM_MS = 9000;
export const CONTEXT_IDLE_POLL_MS = 600_000;
export const CONTEXT_RECORDING_DELAYS_MS = [300, 600] as const;
export const CONTEXT_RECORDING_POLL_MS = 1000;
export const MAX_TERMS_PER_ADD = 50;

export interface SizeInputs {
  panelOpen: boolean;
  hasSession: boolean;
  errorShown: boolean;
  recording: boolean;
  micProblemShown: boolean;
}

export function badgeSize(i: SizeInputs): { width: number; height: number } {
  if (i.panelOpen && i.hasSession) return { width: 390, height: 520 };
  if (i.errorShown) return { width: 430, height: 270 };
  if (i.recording) return { width: 300, height: 88 };
  if (i.micProblemShown) return { width: 300, height: 132 };
  if (i.hasSession) return { width: 268, height: 60 };
  return { width: 220, height: 60 };
}

export function readVisibilitySetting(value: unknown): BadgeVisibilitySetting {
  return value === 'dictation' ? 'dictation' : 'always';
}

export function shouldBeVisible(
  setting: BadgeVisibilitySetting,
  recordingState: string,
  panelOpen: boolean,
  micProblemShown: boolean,
): boolean {
  return (
    setting === 'always' ||
    recordingState === 'recording' ||
    recordingState === 'processing' ||
    recordingState === 'error' ||
    panelOpen ||
    micProblemShown
  );
}

/** true / false for a non-empty / empty device list; null when the list could not be read. */
export function micPresenceFrom(list: unknown): boolean | null {
  return Array.isArray(list) ? list.length > 0 : null;
}

export type PillLook = 'drop' | 'recording' | 'no-device' | 'processing' | 'error' | 'ready';

export interface Pill {
  labelKey: MessageKey;
  statusKey: MessageKey;
  look: PillLook;
}

export function pillState(recordingState: string, micPresent: boolean | null, draggingFile: boolean): Pill {
  const labelKey: MessageKey = recordingState === 'recording' ? 'badge.rec' : 'badge.status';
  let statusKey: MessageKey;
  let look: PillLook;
  if (micPresent === false) {
    statusKey = 'badge.noDevice';
    look = 'no-device';
  } else if (recordingState === 'recording') {
    statusKey = 'badge.recording';
    look = 'recording';
  } else if (recordingState === 'processing') {
    statusKey = 'badge.processing';
    look = 'processing';
  } else if (recordingState === 'error') {
    statusKey = 'badge.error';
    look = 'error';
  } else {
    statusKey = 'badge.ready';
    look = 'ready';
  }
  if (draggingFile) return { labelKey, statusKey: 'badge.dropToTranscribe', look: 'drop' };
  return { labelKey, statusKey, look };
}

export function micProblemFrom(payload: TranscriptionResultPayload | null): MicProblem | null {
  const warnings = Array.isArray(payload?.warnings) ? payload.warnings : [];
  for (const w of warnings) {
    if (w?.type === 'mic_level_low') return 'low';
    if (w?.type === 'mic_clipping') return 'clipping';
  }
  return null;
}

const terms = (list: unknown): DictationContextTerm[] =>
  Array.isArray(list) ? list.filter((t): t is DictationContextTerm => t !== null && typeof t === 'object') : [];

export function permanentTerms(session: DictationContextSession | null): DictationContextTerm[] {
  return terms(session?.permanent_terms);
}

export function temporaryTerms(session: DictationContextSession | null): DictationContextTerm[] {
  return terms(session?.transient_terms);
}

export interface ContextCounts {
  included: number;
  proposed: number;
  badge: number;
}

export function contextCounts(session: DictationContextSession | null): ContextCounts {
  const temporary = temporaryTerms(session);
  const included = temporary.filter((t) => t.status === 'included').length;
  const proposed = temporary.filter((t) => t.status === 'proposed').length;
  return { included, proposed, badge: permanentTerms(session).length + included };
}

export interface ContextButton {
  text: string;
  ariaKey: MessageKey;
  count: number;
}

export function contextButton(session: DictationContextSession): ContextButton {
  const counts = contextCounts(session);
  if (session.status === 'pending') return { text: '…', ariaKey: 'badge.context.analyzing', count: 0 };
  if (session.mode === 'review' && counts.proposed > 0) {
    return { text: String(counts.proposed), ariaKey: 'badge.context.toReviewCount', count: counts.proposed };
  }
  return { text: String(counts.badge), ariaKey: 'badge.context.count', count: counts.badge };
}

export const MODE_TEXTS: Record<string, MessageKey> = {
  automatic: 'badge.context.mode.automatic',
  review: 'badge.context.mode.review',
  manual: 'badge.context.mode.manual',
};

export function termMark(status: string | undefined): string {
  if (status === 'included') return '✓ ';
  if (status === 'excluded') return '− ';
  return '+ ';
}

/** A click includes an excluded or proposed term and excludes an included one. */
export function toggledStatus(status: string | undefined): 'included' | 'excluded' {
  return status === 'included' ? 'excluded' : 'included';
}

export function splitTerms(text: string): string[] {
  return text
    .split(/[\r\n;,]+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
    .slice(0, MAX_TERMS_PER_ADD);
}

/**
 * Delay before the next context refresh, or null for none. `step` counts the refreshes already
 * made in the current recording.
 */
export function contextPollDelay(
  recordingState: string,
  session: DictationContextSession | null,
  step: number,
): number | null {
  if (recordingState === 'processing') return null;
  if (recordingState === 'recording') {
    if (session && session.status !== 'pending') return null;
    return CONTEXT_RECORDING_DELAYS_MS[step] ?? CONTEXT_RECORDING_POLL_MS;
  }
  return CONTEXT_IDLE_POLL_MS;
}
