// Decisions of the update notices and the About section, as small pure functions.
import { coerce, gt, type SemVer } from 'semver';
import type { RuntimeIdentity, UpdaterMetadata } from '../ipc';

import type { UpdateChannel } from './updateChannel';

export { readChannel, type UpdateChannel } from './updateChannel';
export type UpdateStatus = 'idle' | 'checking' | 'up-to-date' | 'available' | 'downloading' | 'installing' | 'error';

/** Background checks are at least this far apart, unless forced. */
export const CHECK_INTERVAL_MS = 7_200_000;

/** The first major.minor.patch group found in the text; null when there is none. */
export function coerceVersion(text: unknown): SemVer | null {
  return typeof text === 'string' ? coerce(text) : null;
}

/** True when `a` is a newer version than `b`; a text without a version is never newer, and anything beats none. */
export function isNewer(a: unknown, b: unknown): boolean {
  const va = coerceVersion(a);
  if (!va) return false;
  const vb = coerceVersion(b);
  return !vb || gt(va, vb);
}

/**
 * The channel the running version belongs to: a beta build, or one newer than the stable release
 * just found, is "beta"; otherwise the configured channel.
 */
export function installedChannel(
  current: string,
  info: UpdaterMetadata | null,
  configured: UpdateChannel,
): UpdateChannel {
  if (current.toLowerCase().includes('beta')) return 'beta';
  if (info && info.channel === 'stable' && isNewer(current, info.version)) {
    return 'beta';
  }
  return configured;
}

export interface ReleaseNote {
  version: string;
  path: string;
  title: string | null;
  date: string | null;
  body: string;
  language: string;
}

/** The notes between the running version (excluded) and the available one (included). */
export function newNotes(notes: readonly ReleaseNote[], current: string, available: string | null): ReleaseNote[] {
  if (!available) return [];
  return notes.filter((note) => isNewer(note.version, current) && !isNewer(note.version, available));
}

/** Whether the update's notice may show: new notes, and a version newer than the one dismissed. */
export function noticeWanted(
  available: string | null,
  fresh: readonly ReleaseNote[],
  dismissed: string | null,
): boolean {
  if (!available || fresh.length === 0) return false;
  return dismissed === null || isNewer(available, dismissed);
}

const nonEmpty = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : null;

/** "tag · run N · sha7" from what is known; null when nothing is. */
export function buildLabel(tag: unknown, runId: unknown, sha: unknown): string | null {
  const run = nonEmpty(typeof runId === 'number' ? String(runId) : runId);
  const shaText = nonEmpty(sha);
  const parts = [nonEmpty(tag), run ? `run ${run}` : null, shaText ? shaText.slice(0, 7) : null];
  const present = parts.filter((p): p is string => p !== null);
  return present.length > 0 ? present.join(' · ') : null;
}

export function appBuild(identity: RuntimeIdentity | null): string | null {
  if (!identity) return null;
  return buildLabel(nonEmpty(identity.git_ref) ?? identity.release_tag, identity.build_run_id, identity.git_sha);
}

export function serviceVersion(answer: Record<string, unknown> | null): string | null {
  return answer ? (nonEmpty(answer.version) ?? nonEmpty(answer.git_ref)) : null;
}

export function serviceBuild(answer: Record<string, unknown> | null): string | null {
  if (!answer) return null;
  return buildLabel(answer.build_tag, answer.build_run_id, answer.git_sha) ?? nonEmpty(answer.image_ref);
}

export interface Diagnostics {
  appVersion: string;
  installedChannel: string;
  configuredChannel: string;
  latestVersion: string;
  appBuild: string;
  serviceVersion: string;
  serviceBuild: string;
  serviceStatus: string;
}

export function diagnosticsText(d: Diagnostics, now: Date): string {
  return [
    `App version: ${d.appVersion}`,
    `Installed channel: ${d.installedChannel}`,
    `Configured channel: ${d.configuredChannel}`,
    `Latest version: ${d.latestVersion}`,
    `App build: ${d.appBuild}`,
    `Service version: ${d.serviceVersion}`,
    `Service build: ${d.serviceBuild}`,
    `Service status: ${d.serviceStatus}`,
    `Timestamp (UTC): ${now.toISOString()}`,
  ].join('\n');
}
