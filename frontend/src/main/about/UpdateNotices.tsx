// The update banner and the release-notes window with its three modes.
import { useSyncExternalStore } from 'react';
import { useI18n } from '../../i18n';
import { Markdown } from '../../app/Markdown';
import type { ReleaseNote } from '../../app/updates';
import { noticeOf, type NotesState, type UpdateStore } from './updateStore';
import { ModalFrame } from '../../app/ModalFrame';

export function UpdateBanner({ updates }: { updates: UpdateStore }) {
  const { t } = useI18n();
  const u = useSyncExternalStore(updates.subscribe, updates.get, updates.get);
  if (!noticeOf(u).banner || !u.info) return null;
  return (
    <div className="notice update-banner" role="status" data-testid="update-banner">
      <p className="notice-title">{t('updates.banner.title')}</p>
      <p>{t('updates.banner.subtitle', { version: u.info.version })}</p>
      <div className="about-actions">
        <button type="button" onClick={() => updates.openNotes('updates')}>
          {t('updates.banner.cta')}
        </button>
        <button type="button" className="primary" onClick={() => void updates.install()}>
          {t('updates.banner.install')}
        </button>
        <button type="button" className="link" onClick={() => updates.dismiss()}>
          {t('updates.modal.dismiss')}
        </button>
      </div>
    </div>
  );
}

function NoteList({ notes }: { notes: readonly ReleaseNote[] }) {
  const { t } = useI18n();
  return (
    <ol className="release-notes">
      {notes.map((note) => (
        <li key={`${note.version}-${note.path}`} lang={note.language}>
          <h3>
            {note.title ?? t('updates.modal.versionTitle', { version: note.version })}
            {note.date && <span className="hint"> · {note.date}</span>}
          </h3>
          <Markdown text={note.body} />
        </li>
      ))}
    </ol>
  );
}

function NotesBody({
  state,
  notes,
  onRetry,
}: {
  state: NotesState;
  notes: readonly ReleaseNote[];
  onRetry: () => void;
}) {
  const { t } = useI18n();
  if (state.status === 'loading' || state.status === 'idle')
    return <p className="hint">{t('updates.modal.loading')}</p>;
  if (state.status === 'unavailable') {
    return (
      <div className="notice">
        <p>{t('updates.modal.unavailable')}</p>
        <button type="button" onClick={onRetry}>
          {t('updates.modal.retry')}
        </button>
      </div>
    );
  }
  if (notes.length === 0) return <p className="hint">{t('updates.modal.empty')}</p>;
  return <NoteList notes={notes} />;
}

export function NotesWindow({ updates }: { updates: UpdateStore }) {
  const { t } = useI18n();
  const u = useSyncExternalStore(updates.subscribe, updates.get, updates.get);
  if (!u.window) return null;
  const mode = u.window;
  const close = () => updates.closeNotes();
  const service = mode === 'backend-history';
  const state = service ? u.serviceNotes : u.appNotes;
  const notes = mode === 'updates' ? noticeOf(u).fresh : state.notes;
  const title =
    mode === 'updates' ? 'updates.modal.title' : service ? 'updates.backend.title' : 'updates.history.title';
  const subtitle =
    mode === 'updates' ? 'updates.modal.subtitle' : service ? 'updates.backend.subtitle' : 'updates.history.subtitle';
  return (
    <ModalFrame className="notes-window" labelledBy="notes-title" onClose={close} mode={mode}>
      <h2 id="notes-title">{t(title)}</h2>
      <p className="hint">{t(subtitle)}</p>
      {mode === 'updates' && u.info && (
        <p className="versions" data-testid="notes-versions">
          {u.currentVersion} → {u.info.version}
        </p>
      )}
      <div className="notes-scroll">
        <NotesBody state={state} notes={notes} onRetry={() => updates.reloadNotes(service ? 'service' : 'app')} />
      </div>
      <div className="dialog-actions">
        {mode === 'updates' && (
          <>
            <button type="button" className="link" onClick={() => updates.dismiss()}>
              {t('updates.modal.dismiss')}
            </button>
            <button type="button" className="link" onClick={() => updates.openNotes('history')}>
              {t('updates.modal.fullHistory')}
            </button>
            {u.status === 'available' && (
              <button
                type="button"
                className="primary"
                onClick={() => {
                  close();
                  void updates.install();
                }}
              >
                {t('updates.modal.install')}
              </button>
            )}
          </>
        )}
        <button type="button" onClick={close}>
          {t('updates.modal.close')}
        </button>
      </div>
    </ModalFrame>
  );
}
