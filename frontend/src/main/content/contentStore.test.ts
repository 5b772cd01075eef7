import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { articleKey, feedKey, readKey, seenKey } from '../../app/content';
import { installFakeBridge, type Handler } from '../../test/fakeBridge';
import { flush } from '../../test/views';
import { articleText, createContentStore, previewAsset, type ContentStore } from './contentStore';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-12-15T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());

const MIN = 60_000;
const ASSET = 'a'.repeat(64);
const item = (slug: string, extra: Record<string, unknown> = {}) => ({
  slug,
  revision_id: 1,
  kind: 'news',
  publish_at: '2026-12-14T10:00:00Z',
  title: slug,
  ...extra,
});
const FEED = [
  item('welcome', { documentation: { highlight: true, action: 'settings' } }),
  item('guide', { kind: 'help' }),
];
const ARTICLE = {
  ...item('welcome'),
  body_markdown: `# Hi\n\n![pic](asset:${ASSET})`,
  assets: [{ id: ASSET, filename: 'pic.png', media_type: 'image/png' }],
};

let offs: (() => void)[] = [];
afterEach(() => {
  for (const off of offs) off();
  offs = [];
});

async function start(
  handlers: Record<string, Handler> = {},
): Promise<{ store: ContentStore; fake: ReturnType<typeof installFakeBridge> }> {
  const fake = installFakeBridge('main', {
    backend_content_cache_scope: () => 'scope1',
    backend_content_feed: () => ({ items: FEED }),
    backend_content_item: () => ARTICLE,
    backend_content_asset_access: (args) => ({ url: `http://assets.test/${String(args.assetId).slice(0, 4)}` }),
    ...handlers,
  });
  const store = createContentStore();
  offs.push(store.connect());
  act(() => store.setContext('stable', 'fr'));
  await flush();
  return { store, fake };
}

const store = (key: string, value: unknown) => window.localStorage.setItem(key, JSON.stringify(value));
const stored = (key: string) => JSON.parse(window.localStorage.getItem(key) ?? 'null');

describe('content store', () => {
  it('starts a new account with nothing unread, however long the feed', async () => {
    const { store: s, fake } = await start({
      backend_content_feed: () => ({ items: Array.from({ length: 150 }, (_, i) => item(`n${i}`)) }),
    });
    expect(fake.callsOf('backend_content_feed')).toEqual([{ channel: 'stable', locale: 'fr' }]);
    expect(s.get().status).toBe('ready');
    expect(s.get().items).toHaveLength(150);
    expect(Object.keys(stored(readKey('scope1', 'stable')))).toHaveLength(150);
    expect(stored(seenKey('scope1', 'stable'))).toEqual(stored(readKey('scope1', 'stable')));
    act(() => s.offerWhatsNew(true));
    expect(s.get().whatsNew).toBeNull();
  });

  it.each([
    [10, 0],
    [20, 1],
  ])('shows a feed cached %i minutes ago and fetches it %i time(s)', async (age, fetches) => {
    store(feedKey('scope1', 'stable', 'fr'), {
      version: 1,
      fetchedAt: Date.now() - age * MIN,
      items: [item('cached')],
    });
    let answer!: (value: unknown) => void;
    const { store: s, fake } = await start({ backend_content_feed: () => new Promise((ok) => (answer = ok)) });
    expect(s.get().items.map((i) => i.slug)).toEqual(['cached']);
    expect(fake.callsOf('backend_content_feed')).toHaveLength(fetches);
    if (fetches) {
      answer({ items: FEED });
      await flush();
      expect(s.get().items.map((i) => i.slug)).toEqual(['welcome', 'guide']);
    }
  });

  it('keeps the cached feed with the offline notice when the service fails, and drops an older load', async () => {
    store(feedKey('scope1', 'stable', 'fr'), { version: 1, fetchedAt: Date.now() - 20 * MIN, items: [item('cached')] });
    const answers: ((value: unknown) => void)[] = [];
    const { store: s } = await start({ backend_content_feed: () => new Promise((ok) => answers.push(ok)) });
    void s.load(true);
    await flush();
    answers[1]({ items: [item('newer')] });
    await flush();
    answers[0]({ items: [item('older')] });
    await flush();
    expect(s.get().items.map((i) => i.slug)).toEqual(['newer']);

    store(feedKey('scope1', 'stable', 'fr'), { version: 1, fetchedAt: Date.now() - 20 * MIN, items: [item('cached')] });
    const failing = await start({
      backend_content_feed: () => Promise.reject('{"type":"request_error","message":"offline"}'),
    });
    expect(failing.store.get()).toMatchObject({ status: 'ready', offline: true });
    expect(failing.store.get().items.map((i) => i.slug)).toEqual(['cached']);
  });

  it('shows the error state when nothing is cached and the centre is unreachable', async () => {
    const { store: s } = await start({
      backend_content_cache_scope: () => Promise.reject('Command backend_content_cache_scope not found'),
    });
    expect(s.get().status).toBe('error');
    expect(s.get().items).toEqual([]);
  });

  it('opens "What\'s new" once for unread highlighted news, and not for news already read', async () => {
    store(readKey('scope1', 'stable'), {});
    const { store: s, fake } = await start();
    act(() => s.offerWhatsNew(false));
    expect(s.get().whatsNew).toBeNull();
    act(() => s.offerWhatsNew(true));
    expect(s.get().whatsNew?.map((i) => i.slug)).toEqual(['welcome']);
    act(() => s.closeWhatsNew());
    expect(stored(readKey('scope1', 'stable'))).toEqual({ welcome: 1 });
    expect(fake.emitted).toContainEqual({
      event: 'content_center_read_updated',
      payload: { slug: 'welcome', revisionId: 1 },
    });

    store(readKey('scope1', 'stable'), { welcome: 1 });
    const again = await start();
    act(() => again.store.offerWhatsNew(true));
    expect(again.store.get().whatsNew).toBeNull();
  });

  it('reads an article: read mark, event, assets, and one retry of a failed asset', async () => {
    store(readKey('scope1', 'stable'), {});
    const { store: s, fake } = await start();
    await act(() => s.openArticle(s.get().items[0]));
    expect(stored(readKey('scope1', 'stable'))).toEqual({ welcome: 1 });
    expect(fake.emitted).toContainEqual({
      event: 'content_center_read_updated',
      payload: { slug: 'welcome', revisionId: 1 },
    });
    expect(fake.callsOf('backend_content_item')).toEqual([{ slug: 'welcome', channel: 'stable', locale: 'fr' }]);
    expect(s.get().article).toMatchObject({
      status: 'ready',
      offline: false,
      assetUrls: { [ASSET]: 'http://assets.test/aaaa' },
    });
    expect(stored(articleKey('scope1', 'stable', 'fr', 'welcome')).article).toEqual(ARTICLE);
    act(() => s.assetFailed(ASSET));
    act(() => s.assetFailed(ASSET));
    await flush();
    expect(fake.callsOf('backend_content_asset_access')).toHaveLength(2);
  });

  it.each([
    [1, 'ready', true],
    [2, 'unavailable', false],
  ])('offline, a cached article of revision %i is %s', async (revision, status, offline) => {
    store(articleKey('scope1', 'stable', 'fr', 'welcome'), {
      version: 1,
      fetchedAt: Date.now() - 60 * MIN,
      article: { ...ARTICLE, revision_id: revision },
    });
    const { store: s } = await start({ backend_content_item: () => Promise.reject('offline') });
    await act(() => s.openArticle(s.get().items[0]));
    expect(s.get().article?.status).toBe(status);
    if (offline) expect(s.get().article?.offline).toBe(true);
  });

  it('clears what it shows and loads again when the service configuration changes', async () => {
    let scope = 'scope1';
    const { store: s, fake } = await start({ backend_content_cache_scope: () => scope });
    await act(() => s.openArticle(s.get().items[0]));
    scope = 'scope2';
    fake.fire('backend_config_updated', { api_key_present: true });
    expect(s.get().article).toBeNull();
    await flush();
    expect(s.get().scope).toBe('scope2');
    expect(fake.callsOf('backend_content_feed')).toHaveLength(2);
  });

  it('picks a preview that is not a poster', () => {
    const asset = (filename: string, mediaType: string) => ({ id: filename, filename, mediaType });
    expect(
      previewAsset([
        asset('a.pdf', 'application/pdf'),
        asset('clip-poster.png', 'image/png'),
        asset('clip.mp4', 'video/mp4'),
      ])?.id,
    ).toBe('clip.mp4');
    expect(previewAsset([asset('only-poster.png', 'image/png')])?.id).toBe('only-poster.png');
    expect(previewAsset([asset('a.pdf', 'application/pdf')])).toBeNull();
  });
});

describe('article text', () => {
  it.each([
    [
      'drops a leading heading that repeats the title',
      { title: 'Bien démarrer avec la dictée', body_markdown: '# Bien démarrer\n\nDu texte.' },
      'Bien démarrer avec la dictée',
      '\nDu texte.',
    ],
    [
      'takes the heading as title when the feed gave none',
      { title: ' ', body_markdown: '\n# Conseils micro\nTexte' },
      'Conseils micro',
      'Texte',
    ],
    [
      'keeps a body that starts with a lower heading',
      { title: 'T', body_markdown: '## Étapes\n- un' },
      'T',
      '## Étapes\n- un',
    ],
    ['keeps a body without a heading', { title: 'T', body_markdown: '#hashtag en tête' }, 'T', '#hashtag en tête'],
    ['falls back to the slug', { body_markdown: 42 }, 'slug-1', ''],
  ])('%s', (_name, article, title, body) => {
    expect(articleText(article as Record<string, unknown>, 'slug-1')).toEqual({ title, body });
  });
});
