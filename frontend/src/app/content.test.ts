import { describe, expect, it } from 'vitest';
import {
  CACHE_USABLE_MS,
  articleKey,
  cleanUpContentCache,
  feedKey,
  markedSections,
  readItems,
  readKey,
  sectionForAction,
  seenAfterVisit,
  unreadItems,
  unreadLabel,
  whatsNewCandidates,
} from './content';

const NOW = Date.parse('2026-12-15T00:00:00Z');
const DAY = 86_400_000;

const raw = (slug: string, extra: Record<string, unknown> = {}) => ({
  slug,
  revision_id: 1,
  kind: 'news',
  publish_at: new Date(NOW - DAY).toISOString(),
  title: slug,
  ...extra,
});

describe('content centre data', () => {
  it('removes cached feeds and articles of another version or with an unusable time, and nothing else', () => {
    const entries: Record<string, unknown> = {
      [feedKey('s', 'stable', 'fr')]: { version: 1, fetchedAt: NOW - CACHE_USABLE_MS, items: [] },
      [feedKey('s', 'stable', 'en')]: { version: 1, fetchedAt: NOW - CACHE_USABLE_MS - 1, items: [] },
      [feedKey('s', 'beta', 'fr')]: { version: 1, fetchedAt: NOW + 60_000, items: [] },
      [articleKey('s', 'stable', 'fr', 'a')]: { version: 1, fetchedAt: NOW - DAY, article: {} },
      [articleKey('s', 'stable', 'fr', 'b')]: 'not json {',
      ['vellorand_content_feed_v0_s_stable_fr']: { version: 0, fetchedAt: NOW, items: [] },
      [readKey('s', 'stable')]: { a: 1 },
    };
    for (const [key, value] of Object.entries(entries)) {
      window.localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
    }
    cleanUpContentCache(window.localStorage, NOW);
    const kept = Object.keys(entries).filter((key) => window.localStorage.getItem(key) !== null);
    expect(kept).toEqual([feedKey('s', 'stable', 'fr'), articleKey('s', 'stable', 'fr', 'a'), readKey('s', 'stable')]);
  });

  it('counts unread items without help articles and caps the label', () => {
    const items = readItems([
      raw('n1'),
      raw('n2', { revision_id: 2 }),
      raw('h1', { kind: 'help' }),
      raw('m1', { kind: 'maintenance' }),
      { title: 'no slug' },
    ]);
    expect(unreadItems(items, { n1: 1, n2: 1 }).map((i) => i.slug)).toEqual(['n2', 'm1']);
    expect([0, 99, 100].map(unreadLabel)).toEqual(['0', '99', '99+']);
  });

  it.each([
    ['settings', 'avance'],
    [' Transcribe-File ', 'transcrire'],
    ['help', 'contenu'],
    ['about', 'apropos'],
    ['nowhere', null],
  ])('maps the action %j to %s', (action, section) => {
    expect(sectionForAction(action)).toBe(section);
  });

  it('offers unread highlighted news, newest first, at most three', () => {
    const items = readItems([
      raw('old', { documentation: { highlight: true }, publish_at: '2026-11-01T00:00:00Z' }),
      raw('read', { documentation: { highlight: true } }),
      raw('plain'),
      raw('help', { kind: 'help', documentation: { highlight: true } }),
      raw('new-r2', { documentation: { highlight: true }, revision_id: 2 }),
      raw('new-r1', { documentation: { highlight: true } }),
      raw('mid', { documentation: { highlight: true }, publish_at: '2026-12-01T00:00:00Z' }),
    ]);
    expect(whatsNewCandidates(items, { read: 1 }).map((i) => i.slug)).toEqual(['new-r2', 'new-r1', 'mid']);
  });

  it('marks the section of recent unseen news until it is visited', () => {
    const items = readItems([
      raw('prefs', { documentation: { action: 'settings' } }),
      raw('stale', { documentation: { action: 'history' }, publish_at: new Date(NOW - 31 * DAY).toISOString() }),
      raw('centre', { documentation: { action: 'help' } }),
      raw('templates', { documentation: { action: 'templates' } }),
      raw('guide', { kind: 'help', documentation: { action: 'profiles' } }),
    ]);
    const available = (id: string) => id !== 'modeles';
    expect([...markedSections(items, {}, NOW, available)]).toEqual(['avance']);
    const seen = seenAfterVisit(items, {}, 'avance');
    expect(seen).toEqual({ prefs: 1 });
    expect(markedSections(items, seen, NOW, available).size).toBe(0);
    // A new revision marks it again.
    expect([
      ...markedSections(
        readItems([raw('prefs', { revision_id: 2, documentation: { action: 'settings' } })]),
        seen,
        NOW,
        available,
      ),
    ]).toEqual(['avance']);
  });
});
