// Release notes from the release host: an index per language, then each note's body.
import { compare } from 'semver';
import { coerceVersion, type ReleaseNote } from './updates';

export const APP_NOTES_PATH = '/vellorand/release-notes';
export const SERVICE_NOTES_PATH = '/vellorand/backend-release-notes';
const FALLBACK_LANGUAGE = 'fr';

export type FetchText = (url: string) => Promise<string>;

interface IndexEntry {
  version: string;
  path: string;
  title: string | null;
  date: string | null;
}

/** The entries of an index document; entries without both a version and a path are dropped. */
export function parseNotesIndex(doc: unknown): IndexEntry[] {
  if (!Array.isArray(doc)) return [];
  const entries: IndexEntry[] = [];
  for (const raw of doc) {
    if (raw === null || typeof raw !== 'object') continue;
    const { version, path, title, date } = raw as Record<string, unknown>;
    if (typeof version !== 'string' || typeof path !== 'string') continue;
    entries.push({
      version,
      path,
      title: typeof title === 'string' ? title : null,
      date: typeof date === 'string' ? date : null,
    });
  }
  return entries;
}

/** Newest first; entries without a version come after those with one, in their index order. */
export function sortNewestFirst<T extends { version: string }>(entries: readonly T[]): T[] {
  return entries
    .map((entry, index) => ({ entry, index, version: coerceVersion(entry.version) }))
    .sort((a, b) => {
      if (a.version && b.version) return compare(b.version, a.version) || a.index - b.index;
      if (a.version) return -1;
      if (b.version) return 1;
      return a.index - b.index;
    })
    .map((x) => x.entry);
}

const LEADING_HEADING = /^\s*#{1,6}[ \t]+([^\n]*?)[ \t#]*(?:\n|$)/;

/**
 * A note's body as the window shows it under the note's own title: without a leading heading that
 * only repeats that title or names the version ("## Vellorand 0.2.68", "# 0.2.68").
 */
export function noteBody(note: Pick<ReleaseNote, 'version' | 'body'>, shownTitle: string): string {
  const lead = LEADING_HEADING.exec(note.body);
  if (!lead) return note.body;
  const heading = lead[1].trim().toLowerCase();
  const repeats = [shownTitle, note.version, `v${note.version}`].some((text) => text.trim().toLowerCase() === heading);
  return repeats ? note.body.slice(lead[0].length) : note.body;
}

/** Fetches a text with a time stamp in the query, past every cache; fails on a non-2xx answer. */
export function noCacheFetchText(now: () => number = Date.now): FetchText {
  return async (url) => {
    const response = await fetch(`${url}${url.includes('?') ? '&' : '?'}t=${now()}`, { cache: 'no-store' });
    if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
    return response.text();
  };
}

/**
 * The notes under `base` (release host and location) in `language`, falling back to the French
 * index; null when no index answers. Bodies are fetched in order and a failed one is left out.
 */
export async function loadReleaseNotes(
  base: string,
  language: string,
  fetchText: FetchText,
): Promise<ReleaseNote[] | null> {
  const languages = language === FALLBACK_LANGUAGE ? [language] : [language, FALLBACK_LANGUAGE];
  for (const lang of languages) {
    let entries: IndexEntry[];
    try {
      entries = parseNotesIndex(JSON.parse(await fetchText(`${base}/index.${lang}.json`)));
    } catch {
      continue;
    }
    const notes: ReleaseNote[] = [];
    for (const entry of sortNewestFirst(entries)) {
      try {
        notes.push({ ...entry, body: await fetchText(`${base}/${entry.path.replace(/^\/+/, '')}`), language: lang });
      } catch {
        /* left out */
      }
    }
    return notes;
  }
  return null;
}
