// The help and news centre's data: cache keys and ages, feed items as the page reads them, unread
// counts, "What's new" candidates and the sections that recent news point to. Shared by the main
// view and the badge, which read the same stored feed and read state.
import { invoke, isInShell, type BackendConfig } from '../ipc';
import { BUILD_SETTINGS } from './buildSettings';
import { STORAGE_KEYS, fnv1a32Hex, readJson, writeJson } from './storage';
import type { SectionId } from './sections';

export const CONTENT_CACHE_VERSION = 1;
/** A cached feed or article is usable this long (inclusive); a time in the future never is. */
export const CACHE_USABLE_MS = 2_592_000_000;
/** A cached feed this young is not fetched again unless forced. */
export const FEED_FRESH_MS = 15 * 60_000;
export const FEED_REFRESH_MS = 15 * 60_000;
/** News older than this marks no section. */
export const SECTION_MARK_MS = 30 * 24 * 3_600_000;
export const WHATS_NEW_MAX = 3;

export interface ContentItem {
  slug: string;
  revision: number;
  kind: string;
  publishAt: number | null;
  highlight: boolean;
  action: string | null;
  title: string;
  summary: string;
  /** The service's item as received. */
  raw: Record<string, unknown>;
}

export interface CachedEntry<T> {
  version: number;
  fetchedAt: number;
  items?: T;
  article?: T;
}

/** slug → revision read (or seen). */
export type RevisionMap = Record<string, number>;

export const feedKey = (scope: string, channel: string, language: string) =>
  `${STORAGE_KEYS.contentFeedPrefix}${CONTENT_CACHE_VERSION}_${scope}_${channel}_${language}`;
export const articleKey = (scope: string, channel: string, language: string, slug: string) =>
  `${STORAGE_KEYS.contentArticlePrefix}${CONTENT_CACHE_VERSION}_${scope}_${channel}_${language}_${slug}`;
export const readKey = (scope: string, channel: string) =>
  `${STORAGE_KEYS.contentReadPrefix}${CONTENT_CACHE_VERSION}_${scope}_${channel}`;
export const seenKey = (scope: string, channel: string) =>
  `${STORAGE_KEYS.contentNewSeenPrefix}${CONTENT_CACHE_VERSION}_${scope}_${channel}`;

export function isUsable(fetchedAt: unknown, now: number): boolean {
  return (
    typeof fetchedAt === 'number' &&
    Number.isFinite(fetchedAt) &&
    fetchedAt <= now &&
    now - fetchedAt <= CACHE_USABLE_MS
  );
}

export function isFresh(fetchedAt: number, now: number): boolean {
  return isUsable(fetchedAt, now) && now - fetchedAt < FEED_FRESH_MS;
}

function parseEntry(text: string | null): Partial<CachedEntry<unknown>> | null {
  try {
    return JSON.parse(text ?? 'null');
  } catch {
    return null;
  }
}

/** Removes every cached feed or article of another cache version or with an unusable time. */
export function cleanUpContentCache(storage: Storage, now: number): void {
  const doomed: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (!key || !(key.startsWith(STORAGE_KEYS.contentFeedPrefix) || key.startsWith(STORAGE_KEYS.contentArticlePrefix)))
      continue;
    const entry = parseEntry(storage.getItem(key));
    if (!entry || entry.version !== CONTENT_CACHE_VERSION || !isUsable(entry.fetchedAt, now)) doomed.push(key);
  }
  for (const key of doomed) storage.removeItem(key);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function readItem(value: unknown): ContentItem | null {
  if (value === null || typeof value !== 'object') return null;
  const raw = value as Record<string, unknown>;
  if (typeof raw.slug !== 'string' || raw.slug === '') return null;
  const revision = typeof raw.revision_id === 'number' && Number.isFinite(raw.revision_id) ? raw.revision_id : 0;
  const publishAt = typeof raw.publish_at === 'string' ? Date.parse(raw.publish_at) : Number.NaN;
  const doc =
    raw.documentation !== null && typeof raw.documentation === 'object'
      ? (raw.documentation as Record<string, unknown>)
      : {};
  return {
    slug: raw.slug,
    revision,
    kind: text(raw.kind),
    publishAt: Number.isFinite(publishAt) ? publishAt : null,
    highlight: doc.highlight === true,
    action: typeof doc.action === 'string' ? doc.action : null,
    title: text(raw.title) || raw.slug,
    summary: text(raw.summary),
    raw,
  };
}

export function readItems(value: unknown): ContentItem[] {
  return Array.isArray(value) ? value.map(readItem).filter((i): i is ContentItem => i !== null) : [];
}

export function readRevisionMap(key: string): RevisionMap | null {
  const value = readJson<unknown>(key);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const map: RevisionMap = {};
  for (const [slug, revision] of Object.entries(value as Record<string, unknown>)) {
    if (typeof revision === 'number') map[slug] = revision;
  }
  return map;
}

export function revisionsOf(items: readonly ContentItem[]): RevisionMap {
  return Object.fromEntries(items.map((i) => [i.slug, i.revision]));
}

/**
 * First-run rule: with no read state stored for this scope and channel, everything in the feed
 * counts as read (and as seen, when no seen map exists either). Returns the read state.
 */
export function applyFirstRun(scope: string, channel: string, items: readonly ContentItem[]): RevisionMap {
  const stored = readRevisionMap(readKey(scope, channel));
  if (stored) return stored;
  const all = revisionsOf(items);
  writeJson(readKey(scope, channel), all);
  if (readRevisionMap(seenKey(scope, channel)) === null) writeJson(seenKey(scope, channel), all);
  return all;
}

/** Items that count as unread: not help articles, and not read at their current revision. */
export function unreadItems(items: readonly ContentItem[], read: RevisionMap): ContentItem[] {
  return items.filter((i) => i.kind !== 'help' && read[i.slug] !== i.revision);
}

export function unreadLabel(count: number): string {
  return count > 99 ? '99+' : String(count);
}

const ACTION_SECTIONS: Readonly<Record<string, SectionId>> = {
  home: 'accueil',
  history: 'historique',
  'transcribe-file': 'transcrire',
  profiles: 'profils',
  templates: 'modeles',
  instructions: 'instructions',
  context: 'contexte',
  settings: 'avance',
  account: 'compte',
  help: 'contenu',
  about: 'apropos',
};

export function sectionForAction(action: string | null): SectionId | null {
  if (action === null) return null;
  const key = action.trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(ACTION_SECTIONS, key) ? ACTION_SECTIONS[key] : null;
}

const newestFirst = (a: ContentItem, b: ContentItem) =>
  (b.publishAt ?? Number.NEGATIVE_INFINITY) - (a.publishAt ?? Number.NEGATIVE_INFINITY) || b.revision - a.revision;

/** Highlighted news not yet read, newest first, at most three. */
export function whatsNewCandidates(items: readonly ContentItem[], read: RevisionMap): ContentItem[] {
  return items
    .filter((i) => i.kind === 'news' && i.highlight && read[i.slug] !== i.revision)
    .sort(newestFirst)
    .slice(0, WHATS_NEW_MAX);
}

/** The sections that recent news not yet seen point to (the centre itself excluded). */
export function markedSections(
  items: readonly ContentItem[],
  seen: RevisionMap,
  now: number,
  available: (id: SectionId) => boolean,
): Set<SectionId> {
  const marked = new Set<SectionId>();
  for (const item of items) {
    if (item.kind !== 'news' || seen[item.slug] === item.revision) continue;
    if (item.publishAt === null || now - item.publishAt > SECTION_MARK_MS) continue;
    const section = sectionForAction(item.action);
    if (section && section !== 'contenu' && available(section)) marked.add(section);
  }
  return marked;
}

/** The seen map once the section has been visited: its news count as seen. */
export function seenAfterVisit(items: readonly ContentItem[], seen: RevisionMap, section: SectionId): RevisionMap {
  const next = { ...seen };
  for (const item of items) {
    if (item.kind === 'news' && sectionForAction(item.action) === section) next[item.slug] = item.revision;
  }
  return next;
}

/** The cached feed when usable; an unusable one is removed. */
export function readCachedFeed(key: string, now: number): { items: ContentItem[]; fetchedAt: number } | null {
  const entry = readJson<Partial<CachedEntry<unknown>>>(key);
  if (entry === null) return null;
  if (entry.version !== CONTENT_CACHE_VERSION || !isUsable(entry.fetchedAt, now)) {
    try {
      window.localStorage.removeItem(key);
    } catch {
      /* storage disabled */
    }
    return null;
  }
  return { items: readItems(entry.items), fetchedAt: entry.fetchedAt as number };
}

/**
 * What separates the caches of accounts and servers: the program's digest in the shell; outside it,
 * a hash of the build's server address, the credential and the device id.
 */
export async function contentCacheScope(): Promise<string> {
  if (isInShell()) return invoke('backend_content_cache_scope');
  const config = readJson<Partial<BackendConfig>>(STORAGE_KEYS.webBackendConfig);
  return fnv1a32Hex([BUILD_SETTINGS.productionUrl, config?.api_key ?? '', config?.device_id ?? ''].join('|'));
}
