// The setting groups as the Preferences page holds them: defaults, the reading of what the back-end
// answers, and the conversions between fields and stored values.
import type { AdvancedSettings, HistorySettings, RecordingSettings, StartupSettings, SyncSettings } from '../../ipc';

type Raw = Record<string, unknown>;

const asObject = (value: unknown): Raw =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Raw) : {};
const finite = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export const HISTORY_DEFAULTS: HistorySettings = { enabled: true, save_audio: true, retention_days: 30 };
export const SYNC_DEFAULTS: SyncSettings = { enabled: true, retention_days: 7 };
export const STARTUP_DEFAULTS: StartupSettings = {
  minimize_to_tray_on_launch: false,
  close_to_tray: true,
  badge_visibility: 'always',
  launch_at_login: false,
};
export const RECORDING_DEFAULTS: RecordingSettings = { audio_format: 'ogg', max_recording_seconds: 600 };
export const ADVANCED_DEFAULTS: AdvancedSettings = {
  paste_delay_ms: 120,
  insert_delay_ms: 250,
  copy_delay_ms: 150,
  paste_shortcut: 'ctrl_v',
  inject_method: 'auto',
};

export const HISTORY_RETENTION_CHOICES = [7, 30, 90, 180, 365] as const;
export const SYNC_RETENTION_PRESETS = [1, 7, 30] as const;
export const PASTE_SHORTCUTS = ['ctrl_v', 'shift_insert', 'wm_paste'] as const;

const MIN_RECORDING_SECONDS = 30;
const MAX_RECORDING_SECONDS = 600;
const SYNC_RETENTION_MIN = 1;
const SYNC_RETENTION_MAX = 30;

export function normalizeHistory(value: unknown): HistorySettings {
  const raw = asObject(value);
  return {
    enabled: Boolean(raw.enabled),
    save_audio: Boolean(raw.save_audio),
    retention_days: finite(raw.retention_days),
  };
}

export function normalizeSync(value: unknown): SyncSettings {
  const raw = asObject(value);
  return { enabled: Boolean(raw.enabled), retention_days: finite(raw.retention_days) ?? SYNC_DEFAULTS.retention_days };
}

export function normalizeStartup(value: unknown): StartupSettings {
  const raw = asObject(value);
  return {
    minimize_to_tray_on_launch: Boolean(raw.minimize_to_tray_on_launch),
    close_to_tray: raw.close_to_tray !== false,
    badge_visibility: normalizeBadgeVisibility(raw.badge_visibility),
    launch_at_login: Boolean(raw.launch_at_login),
  };
}

export function normalizeBadgeVisibility(value: unknown): string {
  return value === 'dictation' ? 'dictation' : 'always';
}

export function clampRecordingSeconds(seconds: number): number {
  if (!Number.isFinite(seconds)) return MAX_RECORDING_SECONDS;
  return Math.min(MAX_RECORDING_SECONDS, Math.max(MIN_RECORDING_SECONDS, Math.round(seconds)));
}

export function normalizeRecording(value: unknown): RecordingSettings {
  const raw = asObject(value);
  return {
    audio_format: raw.audio_format === 'mp3' ? 'mp3' : 'ogg',
    max_recording_seconds: clampRecordingSeconds(finite(raw.max_recording_seconds) ?? Number.NaN),
  };
}

export function normalizeAdvanced(value: unknown): AdvancedSettings {
  const raw = asObject(value);
  const shortcut = raw.paste_shortcut;
  return {
    paste_delay_ms: finite(raw.paste_delay_ms) ?? ADVANCED_DEFAULTS.paste_delay_ms,
    insert_delay_ms: finite(raw.insert_delay_ms) ?? ADVANCED_DEFAULTS.insert_delay_ms,
    copy_delay_ms: finite(raw.copy_delay_ms) ?? ADVANCED_DEFAULTS.copy_delay_ms,
    paste_shortcut:
      typeof shortcut === 'string' && (PASTE_SHORTCUTS as readonly string[]).includes(shortcut) ? shortcut : 'ctrl_v',
    inject_method: typeof raw.inject_method === 'string' ? raw.inject_method : ADVANCED_DEFAULTS.inject_method,
  };
}

/** The stored duration as minutes, to one decimal place (45 s shows 0.8). */
export function secondsToMinutesText(seconds: number): string {
  return String(Math.round((seconds / 60) * 10) / 10);
}

/**
 * The back-end reads a stored 300 s as 600 s (300 was once the default and is taken for it), so
 * this length cannot be kept: the field refuses it rather than let it turn into 10 minutes.
 */
export const RECORDING_SECONDS_READ_AS_MAX = 300;

export type MaxDurationInput = { seconds: number } | { problem: 'invalid' | 'readAsMax' };

/**
 * The seconds to write for what the user typed in minutes ("1,5" is 1.5), kept within 0.5..10
 * minutes; a text that is not a number, or a length the back-end would read as another, is refused.
 */
export function readMaxDuration(text: string): MaxDurationInput {
  const cleaned = text.trim().replace(',', '.');
  const minutes = cleaned === '' ? NaN : Number(cleaned);
  if (!Number.isFinite(minutes)) return { problem: 'invalid' };
  const seconds = Math.round(Math.min(10, Math.max(0.5, minutes)) * 60);
  return seconds === RECORDING_SECONDS_READ_AS_MAX ? { problem: 'readAsMax' } : { seconds };
}

/** The custom cloud retention typed by the user, kept within 1..30 days; null when not a number. */
export function syncRetentionFromText(text: string): number | null {
  const cleaned = text.trim();
  if (cleaned === '') return null;
  const days = Number(cleaned);
  if (!Number.isFinite(days)) return null;
  return Math.min(SYNC_RETENTION_MAX, Math.max(SYNC_RETENTION_MIN, Math.round(days)));
}

export function isSyncPreset(days: number): boolean {
  return (SYNC_RETENTION_PRESETS as readonly number[]).includes(days);
}

/** An insertion delay field: whole milliseconds, at least 0; an empty field counts as 0. */
export function delayFromText(text: string): number {
  const value = Number(text.trim() === '' ? 0 : text);
  return Number.isFinite(value) ? Math.max(0, Math.round(value)) : 0;
}

/** The counts of the purge confirmation, from the preview's answer. */
export function purgeCounts(preview: unknown): { transcriptions: number; audio: number } {
  const raw = asObject(preview);
  const audioPaths = Array.isArray(raw.audio_paths) ? raw.audio_paths.length : 0;
  return {
    transcriptions: finite(raw.transcription_count) ?? 0,
    audio: finite(raw.audio_count) ?? audioPaths,
  };
}
