// The help and news centre: the feed with its unread marks, and the open article.
import { useSyncExternalStore } from 'react';
import { useI18n, type MessageKey } from '../../i18n';
import { Markdown } from '../../app/Markdown';
import type { ContentItem } from '../../app/content';
import { articleText, type ArticleView, type ContentStore } from './contentStore';

const KIND_KEYS: Record<string, MessageKey> = {
  news: 'content.kind.news',
  maintenance: 'content.kind.maintenance',
  help: 'content.kind.help',
};

function Article({ view, content }: { view: ArticleView; content: ContentStore }) {
  const { t } = useI18n();
  const { title, body } = articleText(view.article, view.slug);
  return (
    <article className="card content-article" data-slug={view.slug}>
      {/* Named after the list it returns to, which holds the news as well as the help. */}
      <button type="button" className="link" onClick={() => content.closeArticle()}>
        <span aria-hidden="true">← </span>
        {t('content.title')}
      </button>
      {view.status === 'loading' && <p className="hint">{t('content.loading')}</p>}
      {view.status === 'unavailable' && <p className="notice">{t('content.articleUnavailable')}</p>}
      {view.status === 'ready' && (
        <>
          {view.offline && (
            <p className="notice" role="status">
              {t('content.offlineArticle')}
            </p>
          )}
          <h2>{title}</h2>
          <Markdown
            text={body}
            imageUrl={(src) =>
              src.startsWith('asset:') ? (view.assetUrls[src.slice(6)] ?? null) : /^https?:/i.test(src) ? src : null
            }
            onImageError={(src) => src.startsWith('asset:') && content.assetFailed(src.slice(6))}
          />
        </>
      )}
    </article>
  );
}

function ItemRow({ item, unread, onOpen }: { item: ContentItem; unread: boolean; onOpen: () => void }) {
  const { t } = useI18n();
  return (
    <li className={unread ? 'content-item unread' : 'content-item'} data-slug={item.slug}>
      <button type="button" onClick={onOpen}>
        <span className="content-kind">{KIND_KEYS[item.kind] ? t(KIND_KEYS[item.kind]) : item.kind}</span>
        <strong>{item.title}</strong>
        {unread && <span className="unread-mark">{t('content.unread')}</span>}
        {item.summary && <span className="hint">{item.summary}</span>}
      </button>
    </li>
  );
}

export function ContentPage({ content }: { content: ContentStore }) {
  const { t } = useI18n();
  const c = useSyncExternalStore(content.subscribe, content.get, content.get);
  return (
    <section className="page content-page" aria-labelledby="section-title">
      <header className="page-header">
        <h1 id="section-title">{t('content.title')}</h1>
        <p className="hint">{t('content.subtitle')}</p>
        <button type="button" onClick={() => void content.load(true)} disabled={c.status === 'loading'}>
          {t('content.refresh')}
        </button>
      </header>
      {c.article ? (
        <Article view={c.article} content={content} />
      ) : (
        <>
          {c.offline && (
            <p className="notice" role="status">
              {t('content.offlineCache')}
            </p>
          )}
          {(c.status === 'loading' || c.status === 'idle') && <p className="hint">{t('content.loading')}</p>}
          {c.status === 'error' && (
            <div className="notice error-notice" role="alert">
              <p className="error-message">{t('content.unavailable')}</p>
              <p className="error-hint">{t('content.unavailableHint')}</p>
            </div>
          )}
          {c.status === 'ready' && c.items.length === 0 && <p className="hint">{t('content.empty')}</p>}
          {c.items.length > 0 && (
            <ul className="content-list">
              {c.items.map((item) => (
                <ItemRow
                  key={item.slug}
                  item={item}
                  unread={item.kind !== 'help' && c.read[item.slug] !== item.revision}
                  onOpen={() => void content.openArticle(item)}
                />
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
