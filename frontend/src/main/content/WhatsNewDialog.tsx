// "What's new": the highlighted news not yet read, each with its picture and a way to try it.
import { useEffect, useState } from 'react';
import { useI18n } from '../../i18n';
import { sectionForAction, type ContentItem } from '../../app/content';
import type { SectionId } from '../../app/sections';
import type { ContentAsset, ContentStore } from './contentStore';
import { ModalFrame } from '../../app/ModalFrame';

function Preview({ item, content }: { item: ContentItem; content: ContentStore }) {
  const [media, setMedia] = useState<{ asset: ContentAsset; url: string | null } | null>(null);
  useEffect(() => {
    let live = true;
    void content.preview(item).then((found) => live && setMedia(found));
    return () => {
      live = false;
    };
  }, [content, item]);
  if (!media?.url) return null;
  return media.asset.mediaType.startsWith('video') ? (
    <video src={media.url} muted loop autoPlay playsInline />
  ) : (
    <img src={media.url} alt="" />
  );
}

interface Props {
  items: readonly ContentItem[];
  content: ContentStore;
  /** Whether a section is shown now; "try" only goes to one that is. */
  available: (id: SectionId) => boolean;
  navigate: (id: SectionId) => void;
}

export function WhatsNewDialog({ items, content, available, navigate }: Props) {
  const { t } = useI18n();
  const close = (then?: SectionId) => {
    content.closeWhatsNew();
    if (then) navigate(then);
  };
  return (
    <ModalFrame className="whats-new" labelledBy="whats-new-title" onClose={close}>
      <h2 id="whats-new-title">{t('whatsNew.title')}</h2>
      <ul className="whats-new-items">
        {items.map((item) => {
          const section = sectionForAction(item.action);
          return (
            <li key={item.slug} data-slug={item.slug}>
              <Preview item={item} content={content} />
              <strong>{item.title}</strong>
              {item.summary && <p className="hint">{item.summary}</p>}
              {section && available(section) && (
                <button type="button" onClick={() => close(section)}>
                  {t('whatsNew.try')}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <div className="dialog-actions">
        <button type="button" onClick={() => close('contenu')}>
          {t('whatsNew.seeAll')}
        </button>
        <button type="button" onClick={() => close()}>
          {t('whatsNew.close')}
        </button>
      </div>
    </ModalFrame>
  );
}
