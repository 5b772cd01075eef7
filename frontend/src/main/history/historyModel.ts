// The history page's decisions on rows, devices and filters, kept apart from React so that
// each one is a small function with a table of cases.
import type { HistoryFilters, HistoryRecord, ServiceProfile, SyncDeviceInfo } from '../../ipc';
import type { MessageKey, Params } from '../../i18n';
import { foldText } from '../../app/errors';

export type Translate = (key: MessageKey, params?: Params) => string;

export const LIST_LIMIT = 200;
export const QUERY_DEBOUNCE_MS = 220;
export const COPIED_MARK_MS = 2000;

export type Scope = 'all' | 'this' | 'other';

export interface FilterState {
  text: string;
  /** "YYYY-MM-DD" as the date inputs give it, or empty. */
  startDate: string;
  endDate: string;
  scope: Scope;
  /** Key of a device entry, or null for every device. */
  deviceKey: string | null;
}

export const EMPTY_FILTERS: FilterState = { text: '', startDate: '', endDate: '', scope: 'all', deviceKey: null };

const nonBlank = (value: string | null | undefined): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value : null;

/**
 * A row is in the cloud only when the service confirmed it: a dictation gets its sync id before
 * its push, and a failed or demoted push keeps the id, so the id alone proves nothing.
 */
export function isInCloud(row: Pick<HistoryRecord, 'sync_status'>): boolean {
  return row.sync_status === 'cloud';
}

/** The most the back-end returns for one query. */
export const QUERY_ROWS_MAX = 1000;

/** The rows wanted from `offset` on: the list reads one more than it shows, to know whether older ones exist. */
export interface PageRequest {
  offset: number;
  limit: number;
}

/**
 * The list query. Every filter goes to the back-end, so that it applies to the whole history and
 * not to the rows of one page; a device entry that merges several devices sends all their ids.
 */
export function buildListFilters(
  filters: FilterState,
  localDeviceId: string | null,
  entries: readonly DeviceEntry[],
  page: PageRequest = { offset: 0, limit: LIST_LIMIT },
): HistoryFilters {
  const entry = filters.deviceKey === null ? null : (entries.find((e) => e.key === filters.deviceKey) ?? null);
  return {
    start_date: nonBlank(filters.startDate)?.trim() ?? null,
    end_date: nonBlank(filters.endDate)?.trim() ?? null,
    username_contains: null,
    text_contains: nonBlank(filters.text)?.trim() ?? null,
    device_scope: entry ? 'device' : filters.scope === 'all' ? null : filters.scope,
    device_id: null,
    local_device_id: nonBlank(localDeviceId)?.trim() ?? null,
    limit: Math.min(page.limit + 1, QUERY_ROWS_MAX),
    offset: page.offset,
    device_ids: entry ? entry.ids : null,
  };
}

/** A query's answer cut to the rows asked for, and whether the history holds more. */
export function pageOf<T>(rows: readonly T[], limit: number): { rows: T[]; more: boolean } {
  return { rows: rows.slice(0, limit), more: rows.length > limit };
}

/** A re-read after a change keeps the rows already loaded, up to what one query may return. */
export function reloadLimit(loaded: number): number {
  return Math.min(Math.max(loaded, LIST_LIMIT), QUERY_ROWS_MAX - 1);
}

// --- devices -------------------------------------------------------------------------------

export interface DeviceEntry {
  key: string;
  name: string;
  ids: string[];
  /** This computer's entry also stands for the rows that never reached the cloud. */
  includesLocal: boolean;
}

const labelOf = (device: SyncDeviceInfo): string | null => nonBlank(device.device_label)?.trim() ?? null;

/** Device id to display name: the label; unlabelled devices numbered in id order; this computer by its own label or as such. */
export function deviceNames(
  devices: readonly SyncDeviceInfo[],
  localDeviceId: string | null,
  t: Translate,
): Map<string, string> {
  const names = new Map<string, string>();
  const unlabelled = [
    ...new Set(devices.filter((d) => !labelOf(d) && d.device_id !== localDeviceId).map((d) => d.device_id)),
  ].sort();
  for (const device of devices) {
    const label = labelOf(device);
    if (device.device_id === localDeviceId) names.set(device.device_id, label ?? t('history.deviceThis'));
    else if (label) names.set(device.device_id, label);
    else
      names.set(
        device.device_id,
        t('history.deviceUnknownNumbered', { index: unlabelled.indexOf(device.device_id) + 1 }),
      );
  }
  return names;
}

/** The device filter's entries: one per name (ignoring case and accents), each unlabelled device alone. */
export function deviceEntries(
  devices: readonly SyncDeviceInfo[],
  localDeviceId: string | null,
  t: Translate,
): DeviceEntry[] {
  const names = deviceNames(devices, localDeviceId, t);
  const entries = new Map<string, DeviceEntry>();
  for (const device of devices) {
    const name = names.get(device.device_id)!;
    const key = labelOf(device) ? `name:${foldText(name)}` : `id:${device.device_id}`;
    let entry = entries.get(key);
    if (!entry) entries.set(key, (entry = { key, name, ids: [], includesLocal: false }));
    if (!entry.ids.includes(device.device_id)) entry.ids.push(device.device_id);
    if (device.device_id === localDeviceId) entry.includesLocal = true;
  }
  return [...entries.values()].sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
}

/** The name of the device a row came from; a local row is this computer's. Null while the names are not read. */
export function rowDeviceName(
  row: HistoryRecord,
  names: ReadonlyMap<string, string> | null,
  localDeviceId: string | null,
  t: Translate,
): string | null {
  if (names === null) return null;
  if (!isInCloud(row)) return (localDeviceId && names.get(localDeviceId)) || t('history.deviceThis');
  const source = nonBlank(row.sync_source_device_id);
  return (source && names.get(source)) || t('history.deviceUnknown');
}

// --- row display ----------------------------------------------------------------------------

export function profileLabel(profileId: number | null, profiles: readonly ServiceProfile[], t: Translate): string {
  if (profileId === null || profileId === undefined) return t('history.profileDefault');
  const profile = profiles.find((p) => p.id === profileId);
  return profile
    ? (nonBlank(profile.name) ?? t('history.profileFallback', { id: profileId }))
    : t('history.profileFallback', { id: profileId });
}

export function syncLabelKey(row: Pick<HistoryRecord, 'sync_status'>): MessageKey {
  if (row.sync_status === 'cloud') return 'history.sync.cloud';
  if (row.sync_status === 'error') return 'history.sync.error';
  return 'history.sync.local';
}

/** A row pulled from another device whose recording stayed there. */
export function audioIsRemote(row: HistoryRecord, localDeviceId: string | null): boolean {
  const source = nonBlank(row.sync_source_device_id);
  return !nonBlank(row.audio_path) && isInCloud(row) && source !== null && source !== localDeviceId;
}

export function fileNameOf(path: string | null): string | null {
  const clean = nonBlank(path);
  return clean ? (clean.split(/[\\/]/).filter(Boolean).pop() ?? null) : null;
}

export function isFailed(row: Pick<HistoryRecord, 'transcription_status'>): boolean {
  return row.transcription_status === 'failed';
}

/**
 * What the row tells the user happened. A failed row that holds a text was transcribed and only its
 * insertion failed; a failed row without one can be transcribed again only while its recording exists.
 */
export type RowOutcome =
  { kind: 'completed' } | { kind: 'notInserted'; reason: MessageKey } | { kind: 'failed'; audioKept: boolean };

// The insertion's own failure texts begin with these words; anything else is named in general terms.
const INSERTION_REASONS: readonly (readonly [RegExp, MessageKey])[] = [
  [/\bfailed_focus_original_target\b/, 'history.notInserted.focus'],
  [/\bfailed_dispatch\b/, 'history.notInserted.paste'],
];

export function rowOutcome(
  row: Pick<HistoryRecord, 'transcription_status' | 'transcribed_text' | 'transcription_error' | 'audio_file_exists'>,
): RowOutcome {
  if (!isFailed(row)) return { kind: 'completed' };
  if (nonBlank(row.transcribed_text) !== null) {
    const error = row.transcription_error ?? '';
    const reason = INSERTION_REASONS.find(([pattern]) => pattern.test(error))?.[1] ?? 'history.notInserted.other';
    return { kind: 'notInserted', reason };
  }
  return { kind: 'failed', audioKept: row.audio_file_exists === true };
}

// --- copy and e-mail ------------------------------------------------------------------------

export interface ClipboardContent {
  plain: string;
  html: string | null;
}

/** What a copy puts on the clipboard: nothing for a blank text. */
export function clipboardContent(plain: string | null, html: string | null): ClipboardContent | null {
  const text = (plain ?? '').trim();
  return text === '' ? null : { plain: text, html: nonBlank(html) };
}

const REPORT_LABELS: Readonly<Record<string, MessageKey>> = {
  meeting: 'history.reportLabel.meeting',
  medical: 'history.reportLabel.medical',
  notarial: 'history.reportLabel.notarial',
  legal: 'history.reportLabel.legal',
};

export function reportLabelKey(reportType: string | null): MessageKey {
  return (reportType !== null && REPORT_LABELS[reportType]) || 'history.reportLabel.default';
}

export interface EmailDraft {
  subject: string;
  plainText: string;
  htmlBody: string | null;
}

export function emailDraft(row: HistoryRecord, t: Translate): EmailDraft | null {
  const text = nonBlank(row.report_plain_text) ?? nonBlank(row.transcribed_text);
  if (text === null) return null;
  return {
    subject: `Vellorand - ${t(reportLabelKey(row.report_type))}`,
    plainText: text,
    htmlBody: nonBlank(row.report_html),
  };
}

export function mailtoUrl(draft: EmailDraft): string {
  return `mailto:?subject=${encodeURIComponent(draft.subject)}&body=${encodeURIComponent(draft.plainText)}`;
}
