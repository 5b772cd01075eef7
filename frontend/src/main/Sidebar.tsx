// The main window's sidebar: the sections in their groups with their unread counts and "new" marks,
// and the connection panel.
import { useState } from 'react';
import { useI18n } from '../i18n';
import { unreadLabel } from '../app/content';
import { SECTIONS, type SectionId } from '../app/sections';
import { STATUS_LABEL_KEYS, type ServiceStatus } from '../app/serviceStatus';

interface Props {
  section: SectionId;
  navigate: (target: SectionId) => void;
  available: (id: SectionId) => boolean;
  labelOf: (id: SectionId) => string;
  /** Unread help and news items, counted on their section. */
  unread: number;
  /** Sections with something new since the user last opened them. */
  marks: ReadonlySet<SectionId>;
  status: ServiceStatus;
  speechmike: boolean | null;
  onOpenAssistant: () => void;
}

export function Sidebar({
  section,
  navigate,
  available,
  labelOf,
  unread,
  marks,
  status,
  speechmike,
  onOpenAssistant,
}: Props) {
  const { t } = useI18n();
  const groups: { key: string; label: string | null; ids: SectionId[] }[] = [
    { key: 'first', label: null, ids: [] },
    { key: 'config', label: t('nav.configGroup'), ids: [] },
    { key: 'bottom', label: null, ids: [] },
  ];
  for (const s of SECTIONS) {
    if (available(s.id)) groups.find((g) => g.key === s.group)?.ids.push(s.id);
  }
  return (
    <aside className="sidebar">
      <div className="brand">Vellorand</div>
      <nav aria-label={t('nav.primary')}>
        {groups.map((group) => (
          <div key={group.key} className={`nav-group nav-${group.key}`}>
            {group.label && <p className="nav-group-label">{group.label}</p>}
            <ul>
              {group.ids.map((id) => (
                <li key={id}>
                  <button
                    type="button"
                    className={id === section ? 'nav-item active' : 'nav-item'}
                    aria-current={id === section ? 'page' : undefined}
                    data-section={id}
                    onClick={() => navigate(id)}
                  >
                    {labelOf(id)}
                    {id === 'contenu' && unread > 0 && (
                      <span
                        className="nav-count"
                        aria-label={t('content.notifications', { count: unreadLabel(unread) })}
                      >
                        {unreadLabel(unread)}
                      </span>
                    )}
                    {id !== section && marks.has(id) && <span className="nav-new">{t('whatsNew.badge')}</span>}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ))}
      </nav>
      <StatusPanel status={status} speechmike={speechmike} onOpenAssistant={onOpenAssistant} />
    </aside>
  );
}

function StatusPanel({
  status,
  speechmike,
  onOpenAssistant,
}: Pick<Props, 'status' | 'speechmike' | 'onOpenAssistant'>) {
  const { t, labelled } = useI18n();
  const [open, setOpen] = useState(false);
  const speechmikeKey =
    speechmike === null
      ? 'controlPanel.speechmike.unknown'
      : speechmike
        ? 'controlPanel.speechmike.connected'
        : 'controlPanel.speechmike.disconnected';
  return (
    <div className="status-panel">
      <button
        type="button"
        className={`status-toggle status-${status}`}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        {t('status.connectionLabel', { status: t(STATUS_LABEL_KEYS[status]) })}
      </button>
      {open && (
        <div className="status-details">
          <p className="status-title">{t('controlPanel.title')}</p>
          <p>{labelled('service.status.label', t(STATUS_LABEL_KEYS[status]))}</p>
          <p>{labelled('controlPanel.speechmike', t(speechmikeKey))}</p>
          {status !== 'ok' && (
            <button type="button" onClick={onOpenAssistant}>
              {t('setupAssistant.reopen')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
