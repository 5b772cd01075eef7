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

/**
 * The list query. Scope and device are applied to the returned rows (device entries may merge
 * several ids, and the back-end's own scope test goes by the sync id), so they are not sent.
 */
export function buildListFilters(filters: FilterState, localDeviceId: string | null): HistoryFilters {
  return {
    start_date: nonBlank(filters.startDate)?.trim() ?? null,
    end_date: nonBlank(filters.endDate)?.trim() ?? null,
    username_contains: null,
    text_contains: nonBlank(filters.text)?.trim() ?? null,
    device_scope: null,
    device_id: null,
    local_device_id: nonBlank(localDeviceId)?.trim() ?? null,
    limit: LIST_LIMIT,
    offset: 0,
  };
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
export function deviceNames(devices: readonly SyncDeviceInfo[], localDeviceId: string | null, t: Translate): Map<string, string> {
  const names = new Map<string, string>();
  const unlabelled = [...new Set(devices.filter((d) => !labelOf(d) && d.device_id !== localDeviceId).map((d) => d.device_id))].sort();
  for (const device of devices) {
    const label = labelOf(device);
    if (device.device_id === localDeviceId) names.set(device.device_id, label ?? t('history.deviceThis'));
    else if (label) names.set(device.device_id, label);
    else names.set(device.device_id, t('history.deviceUnknownNumbered', { index: unlabelled.indexOf(device.device_id) + 1 }));
  }
  return names;
}

/** The device filter's entries: one per name (ignoring case and accents), each unlabelled device alone. */
export function deviceEntries(devices: readonly SyncDeviceInfo[], localDeviceId: string | null, t: Translate): DeviceEntry[] {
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

/** The name of the device a row came from; a local row is this computer's. */
export function rowDeviceName(
  row: HistoryRecord,
  names: ReadonlyMap<string, string>,
  localDeviceId: string | null,
  t: Translate,
): string {
  if (!isInCloud(row)) return (localDeviceId && names.get(localDeviceId)) || t('history.deviceThis');
  const source = nonBlank(row.sync_source_device_id);
  return (source && names.get(source)) || t('history.deviceUnknown');
}

export interface FilterContext {
  localDeviceId: string | null;
  entries: readonly DeviceEntry[];
  names: ReadonlyMap<string, string>;
  t: Translate;
}

function matchesScope(row: HistoryRecord, scope: Scope, localDeviceId: string | null): boolean {
  const source = nonBlank(row.sync_source_device_id);
  const fromThis = localDeviceId !== null && source === localDeviceId;
  if (scope === 'this') return !isInCloud(row) || fromThis;
  if (scope === 'other') return isInCloud(row) && source !== null && !fromThis;
  return true;
}

function matchesDevice(row: HistoryRecord, entry: DeviceEntry, ctx: FilterContext): boolean {
  if (!isInCloud(row)) return entry.includesLocal;
  const source = nonBlank(row.sync_source_device_id);
  if (source && entry.ids.includes(source)) return true;
  const sourceName = (source && ctx.names.get(source)) || ctx.t('history.deviceUnknown');
  return foldText(sourceName) === foldText(entry.name);
}

/** The rows the scope and device filters keep, in the order the back-end gave them. */
export function filterRows(rows: readonly HistoryRecord[], filters: FilterState, ctx: FilterContext): HistoryRecord[] {
  const entry = filters.deviceKey === null ? null : (ctx.entries.find((e) => e.key === filters.deviceKey) ?? null);
  return rows.filter(
    (row) => matchesScope(row, filters.scope, ctx.localDeviceId) && (entry === null || matchesDevice(row, entry, ctx)),
  );
}

// --- row display ----------------------------------------------------------------------------

/** Whole minutes and seconds; the seconds are rounded first so that 119.6 s reads "2m 0s". */
export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '-';
  const whole = Math.max(0, Math.round(seconds));
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

export function formatLatency(seconds: number | null | undefined): string {
  return typeof seconds === 'number' && Number.isFinite(seconds) ? `${seconds.toFixed(1)}s` : '-';
}

export function profileLabel(profileId: number | null, profiles: readonly ServiceProfile[], t: Translate): string {
  if (profileId === null || profileId === undefined) return t('history.profileDefault');
  const profile = profiles.find((p) => p.id === profileId);
  return profile ? nonBlank(profile.name) ?? t('history.profileFallback', { id: profileId }) : t('history.profileFallback', { id: profileId });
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
  return { subject: `Vellorand - ${t(reportLabelKey(row.report_type))}`, plainText: text, htmlBody: nonBlank(row.report_html) };
}

export function mailtoUrl(draft: EmailDraft): string {
  return `mailto:?subject=${encodeURIComponent(draft.subject)}&body=${encodeURIComponent(draft.plainText)}`;
}
