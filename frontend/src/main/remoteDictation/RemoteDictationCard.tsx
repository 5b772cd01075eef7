import { useState, useSyncExternalStore } from 'react';
import { useI18n } from '../../i18n';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { useAction } from '../../app/useAction';
import { statusLabelKey, type StatusMessage } from './remoteDictation';
import type { RemoteDictationStore } from './remoteDictationStore';

export function RemoteDictationCard({ store }: { store: RemoteDictationStore }) {
  const { t } = useI18n();
  const state = useSyncExternalStore(store.subscribe, store.get, store.get);
  const [expanded, setExpanded] = useState(false);
  const copy = useAction(() => store.copyLastText());
  // A failed insertion keeps its text in view until it is retried, copied away or dismissed.
  const open = expanded || state.lastError !== null;

  const messageText = (message: StatusMessage) => ('key' in message ? t(message.key) : message.text);
  const statusLine = t(statusLabelKey(state)) + (state.message ? ` · ${messageText(state.message)}` : '');

  return (
    <div className="card remote-dictation" data-status={state.status}>
      <button type="button" className="card-toggle" aria-expanded={open} onClick={() => setExpanded(!open)}>
        <span className="card-title">{t('remoteDictation.collapsed')}</span>
        <span className="remote-status" role="status">
          {statusLine}
        </span>
      </button>
      {open && (
        <div className="card-body">
          <h3>{t('remoteDictation.title')}</h3>
          <p className="hint">{t('remoteDictation.subtitle')}</p>
          <button type="button" className="remote-toggle" onClick={() => store.setEnabled(!state.enabled)}>
            {state.enabled ? t('remoteDictation.stop') : t('remoteDictation.start')}
          </button>
          {state.lastError !== null && (
            <div className="remote-saved">
              <p className="notice-title">{t('remoteDictation.savedText')}</p>
              <p className="remote-saved-text">{state.lastText}</p>
              <p className="error-hint">{messageText(state.lastError)}</p>
              <div className="result-actions">
                <button type="button" onClick={() => void store.retryInsertion()}>
                  {t('remoteDictation.retryInsertion')}
                </button>
                <button type="button" disabled={copy.pending} onClick={() => void copy.run()}>
                  {t('remoteDictation.copyText')}
                </button>
                <button type="button" onClick={() => store.dismiss()}>
                  {t('remoteDictation.dismiss')}
                </button>
              </div>
            </div>
          )}
          {copy.notice && <ErrorNoticeView notice={copy.notice} onDismiss={copy.clear} />}
        </div>
      )}
    </div>
  );
}
