// The help and news centre of the main view: the feed (cached in the page's storage), the read and
// seen states, the open article with its assets, and the "What's new" window.
import { emitToAll, invoke, listen } from '../../ipc';
import {
  CONTENT_CACHE_VERSION,
  FEED_REFRESH_MS,
  applyFirstRun,
  articleKey,
  cleanUpContentCache,
  contentCacheScope,
  feedKey,
  isFresh,
  isUsable,
  readCachedFeed,
  readItems,
  readKey,
  readRevisionMap,
  seenAfterVisit,
  seenKey,
  whatsNewCandidates,
  type CachedEntry,
  type ContentItem,
  type RevisionMap,
} from '../../app/content';
import { readJson, writeJson } from '../../app/storage';
import type { SectionId } from '../../app/sections';
import { createListeners } from '../../app/listeners';

export interface ContentAsset {
  id: string;
  filename: string;
  mediaType: string;
}

export interface ArticleView {
  slug: string;
  revision: number;
  status: 'loading' | 'ready' | 'unavailable';
  article: Record<string, unknown> | null;
  /** Shown from the cache because the service could not be reached. */
  offline: boolean;
  assetUrls: Record<string, string>;
}

export interface ContentState {
  scope: string | null;
  status: 'idle' | 'loading' | 'ready' | 'error';
  error: string | null;
  items: ContentItem[];
  /** The shown feed is the cached one and the last fetch failed. */
  offline: boolean;
  read: RevisionMap;
  seen: RevisionMap;
  article: ArticleView | null;
  /** The open "What's new" window's items, null when closed. */
  whatsNew: ContentItem[] | null;
  /** When the state last changed: the time the section marks are judged at. */
  at: number;
}

export interface ContentStore {
  get(): ContentState;
  subscribe(listener: () => void): () => void;
  connect(): () => void;
  /** The channel and language the feed is read for; the first call starts loading. */
  setContext(channel: string, language: string): void;
  load(force?: boolean): Promise<void>;
  openArticle(item: ContentItem): Promise<void>;
  closeArticle(): void;
  /** An asset's address failed to load: ask for a new one, once. */
  assetFailed(assetId: string): void;
  visitSection(section: SectionId): void;
  /** Opens "What's new" once per page load, when the view allows it and there is something to show. */
  offerWhatsNew(eligible: boolean): void;
  closeWhatsNew(): void;
  /** The picture or video that presents an item in "What's new", with its address when one was given. */
  preview(item: ContentItem): Promise<{ asset: ContentAsset; url: string | null } | null>;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function readAssets(article: Record<string, unknown> | null): ContentAsset[] {
  const list = article?.assets;
  if (!Array.isArray(list)) return [];
  const assets: ContentAsset[] = [];
  for (const raw of list) {
    if (raw === null || typeof raw !== 'object') continue;
    const a = raw as Record<string, unknown>;
    if (typeof a.id !== 'string') continue;
    const type = [a.media_type, a.mime_type, a.kind].find((v) => typeof v === 'string') as string | undefined;
    assets.push({ id: a.id, filename: typeof a.filename === 'string' ? a.filename : '', mediaType: type ?? '' });
  }
  return assets;
}

/**
 * The article's title and body as shown: the feed's title (else the body's own first heading, else
 * the slug), and the body without a leading top-level heading, which only repeats the title.
 */
export function articleText(article: Record<string, unknown> | null, slug: string): { title: string; body: string } {
  const markdown = typeof article?.body_markdown === 'string' ? article.body_markdown : '';
  const lead = /^\s*#[ \t]+([^\n]*)(?:\n|$)/.exec(markdown);
  const body = lead ? markdown.slice(lead[0].length) : markdown;
  const title =
    typeof article?.title === 'string' && article.title.trim() !== '' ? article.title : lead?.[1].trim() || slug;
  return { title, body };
}

/** The first image or video that is not a poster ("…-poster.png"), else the first image or video. */
export function previewAsset(assets: readonly ContentAsset[]): ContentAsset | null {
  const media = assets.filter((a) => /^(image|video)/i.test(a.mediaType));
  return media.find((a) => !/-poster\.[^./]+$/i.test(a.filename)) ?? media[0] ?? null;
}

export function createContentStore(now: () => number = () => Date.now()): ContentStore {
  let state: ContentState = {
    scope: null,
    status: 'idle',
    error: null,
    items: [],
    offline: false,
    read: {},
    seen: {},
    article: null,
    whatsNew: null,
    at: now(),
  };
  let channel: string | null = null;
  let language: string | null = null;
  let loadSeq = 0;
  let articleSeq = 0;
  let whatsNewOffered = false;
  const retriedAssets = new Set<string>();
  const listeners = createListeners();

  const update = (patch: Partial<ContentState>) => {
    state = { ...state, ...patch, at: now() };
    listeners.notify();
  };

  const reloadReadState = () => {
    if (state.scope === null || channel === null) return;
    update({
      read: readRevisionMap(readKey(state.scope, channel)) ?? {},
      seen: readRevisionMap(seenKey(state.scope, channel)) ?? {},
    });
  };

  async function load(force = false): Promise<void> {
    if (channel === null || language === null) return;
    const seq = ++loadSeq;
    const [ch, lang] = [channel, language];
    let scope: string;
    try {
      scope = await contentCacheScope();
    } catch (error) {
      if (seq === loadSeq)
        update({
          status: state.status === 'ready' ? 'ready' : 'error',
          error: messageOf(error) || 'content-unavailable',
        });
      return;
    }
    if (seq !== loadSeq) return;
    update({
      scope,
      read: readRevisionMap(readKey(scope, ch)) ?? {},
      seen: readRevisionMap(seenKey(scope, ch)) ?? {},
    });
    const key = feedKey(scope, ch, lang);
    const cached = readCachedFeed(key, now());
    if (cached) {
      update({ items: cached.items, status: 'ready', error: null });
      if (!force && isFresh(cached.fetchedAt, now())) return;
    } else if (state.status !== 'ready') {
      update({ status: 'loading' });
    }
    try {
      const feed = await invoke('backend_content_feed', { channel: ch, locale: lang });
      if (seq !== loadSeq) return;
      const rawItems = Array.isArray(feed?.items) ? feed.items : [];
      const items = readItems(rawItems);
      writeJson(key, { version: CONTENT_CACHE_VERSION, fetchedAt: now(), items: rawItems });
      const read = applyFirstRun(scope, ch, items);
      update({
        items,
        read,
        seen: readRevisionMap(seenKey(scope, ch)) ?? {},
        status: 'ready',
        error: null,
        offline: false,
      });
    } catch (error) {
      if (seq !== loadSeq) return;
      const message = messageOf(error) || 'content-unavailable';
      if (state.status === 'ready') update({ offline: true, error: message });
      else update({ status: 'error', error: message });
    }
  }

  async function resolveAssets(seq: number, ids: readonly string[]) {
    if (channel === null) return;
    const ch = channel;
    const answers = await Promise.allSettled(
      ids.map((assetId) => invoke('backend_content_asset_access', { assetId, channel: ch })),
    );
    if (seq !== articleSeq || !state.article) return;
    const urls = { ...state.article.assetUrls };
    answers.forEach((answer, i) => {
      if (answer.status === 'fulfilled' && typeof answer.value?.url === 'string') urls[ids[i]] = answer.value.url;
    });
    update({ article: { ...state.article, assetUrls: urls } });
  }

  return {
    get: () => state,
    subscribe: listeners.subscribe,
    connect() {
      try {
        cleanUpContentCache(window.localStorage, now());
      } catch {
        /* storage disabled */
      }
      const offConfig = listen('backend_config_updated', () => {
        update({ items: [], article: null, status: 'idle', offline: false, error: null });
        void load(true);
      });
      const offRead = listen('content_center_read_updated', reloadReadState);
      const onFocus = () => void load();
      window.addEventListener('focus', onFocus);
      const timer = setInterval(() => void load(true), FEED_REFRESH_MS);
      return () => {
        offConfig();
        offRead();
        window.removeEventListener('focus', onFocus);
        clearInterval(timer);
      };
    },
    setContext(nextChannel, nextLanguage) {
      if (nextChannel === channel && nextLanguage === language) return;
      channel = nextChannel;
      language = nextLanguage;
      void load();
    },
    load,
    async openArticle(item) {
      if (state.scope === null || channel === null || language === null) return;
      const [scope, ch, lang] = [state.scope, channel, language];
      const seq = ++articleSeq;
      retriedAssets.clear();
      const read = { ...(readRevisionMap(readKey(scope, ch)) ?? state.read), [item.slug]: item.revision };
      writeJson(readKey(scope, ch), read);
      update({
        read,
        article: {
          slug: item.slug,
          revision: item.revision,
          status: 'loading',
          article: null,
          offline: false,
          assetUrls: {},
        },
      });
      emitToAll('content_center_read_updated', { slug: item.slug, revisionId: item.revision }).catch(() => {});
      const key = articleKey(scope, ch, lang, item.slug);
      let article: Record<string, unknown>;
      let offline = false;
      try {
        const answer = await invoke('backend_content_item', { slug: item.slug, channel: ch, locale: lang });
        if (seq !== articleSeq) return;
        article = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
        writeJson(key, { version: CONTENT_CACHE_VERSION, fetchedAt: now(), article });
      } catch {
        if (seq !== articleSeq) return;
        const cached = readJson<Partial<CachedEntry<Record<string, unknown>>>>(key);
        const usable =
          cached?.version === CONTENT_CACHE_VERSION &&
          isUsable(cached.fetchedAt, now()) &&
          cached.article?.revision_id === item.revision;
        if (!usable || !cached?.article) {
          update({ article: { ...state.article!, status: 'unavailable' } });
          return;
        }
        article = cached.article;
        offline = true;
      }
      update({ article: { ...state.article!, status: 'ready', article, offline } });
      await resolveAssets(
        seq,
        readAssets(article).map((a) => a.id),
      );
    },
    closeArticle() {
      articleSeq += 1;
      update({ article: null });
    },
    assetFailed(assetId) {
      if (retriedAssets.has(assetId) || !state.article) return;
      retriedAssets.add(assetId);
      void resolveAssets(articleSeq, [assetId]);
    },
    visitSection(section) {
      if (state.scope === null || channel === null) return;
      const seen = seenAfterVisit(state.items, state.seen, section);
      if (
        Object.keys(seen).length === Object.keys(state.seen).length &&
        Object.entries(seen).every(([k, v]) => state.seen[k] === v)
      )
        return;
      writeJson(seenKey(state.scope, channel), seen);
      update({ seen });
    },
    offerWhatsNew(eligible) {
      if (whatsNewOffered || !eligible || state.status !== 'ready' || state.scope === null) return;
      whatsNewOffered = true;
      const candidates = whatsNewCandidates(state.items, state.read);
      if (candidates.length > 0) update({ whatsNew: candidates });
    },
    async preview(item) {
      if (state.scope === null || channel === null || language === null) return null;
      const [ch, key] = [channel, articleKey(state.scope, channel, language, item.slug)];
      const cached = readJson<Partial<CachedEntry<Record<string, unknown>>>>(key);
      let article: Record<string, unknown>;
      if (
        cached?.version === CONTENT_CACHE_VERSION &&
        isUsable(cached.fetchedAt, now()) &&
        cached.article?.revision_id === item.revision
      ) {
        article = cached.article;
      } else {
        try {
          const answer = await invoke('backend_content_item', { slug: item.slug, channel: ch, locale: language });
          if (answer === null || typeof answer !== 'object') return null;
          article = answer as Record<string, unknown>;
          writeJson(key, { version: CONTENT_CACHE_VERSION, fetchedAt: now(), article });
        } catch {
          return null;
        }
      }
      const asset = previewAsset(readAssets(article));
      if (!asset) return null;
      try {
        const access = await invoke('backend_content_asset_access', { assetId: asset.id, channel: ch });
        return { asset, url: typeof access?.url === 'string' ? access.url : null };
      } catch {
        return { asset, url: null };
      }
    },
    closeWhatsNew() {
      const shown = state.whatsNew;
      if (!shown) return;
      if (state.scope !== null && channel !== null) {
        const read = { ...(readRevisionMap(readKey(state.scope, channel)) ?? state.read) };
        for (const item of shown) read[item.slug] = item.revision;
        writeJson(readKey(state.scope, channel), read);
        update({ read, whatsNew: null });
        for (const item of shown) {
          emitToAll('content_center_read_updated', { slug: item.slug, revisionId: item.revision }).catch(() => {});
        }
      } else {
        update({ whatsNew: null });
      }
    },
  };
}
