import { invoke } from '../ipc';
import { useI18n } from '../i18n';
import type { ErrorNotice } from './errors';
import { useAction } from './useAction';
import { useCopiedMark } from './useCopiedMark';

export interface ErrorNoticeActions {
  onRetry?: () => void;
  onOpenHistory?: () => void;
  onOpenSettings?: () => void;
  onDismiss?: () => void;
}

interface Props extends ErrorNoticeActions {
  notice: ErrorNotice;
  audioSaved?: boolean;
  compact?: boolean;
}

const COPIED_MARK_MS = 1800;

export function ErrorNoticeView({
  notice,
  audioSaved,
  compact,
  onRetry,
  onOpenHistory,
  onOpenSettings,
  onDismiss,
}: Props) {
  const { t, labelled } = useI18n();
  const copied = useCopiedMark(COPIED_MARK_MS);
  const copy = useAction(async (text: string) => {
    await invoke('clipboard_copy', { text });
    copied.show('copied');
  });

  const message = notice.messageKey ? t(notice.messageKey) : notice.message || t('errors.unknown');
  const hint = t(notice.hintKey);
  const details = notice.details ?? t('errors.unknown');

  const copyDetails = () => {
    const text = JSON.stringify(
      { message, hint, status: notice.status, requestId: notice.requestId, details },
      null,
      2,
    );
    void copy.run(text);
  };

  return (
    <div className={compact ? 'error-notice compact' : 'error-notice'} role="alert" data-no-drag>
      <p className="error-message">{message}</p>
      <p className="error-hint">{hint}</p>
      {audioSaved && <p className="error-audio-saved">{t('errors.audioSaved')}</p>}
      {!compact && (
        <details className="error-details">
          <summary>{t('history.details')}</summary>
          {notice.status !== null && <p>HTTP {notice.status}</p>}
          {notice.requestId && <p className="request-id">{labelled('transcribe.requestId', notice.requestId)}</p>}
          <pre>{details}</pre>
        </details>
      )}
      <div className="error-actions">
        {onRetry && (
          <button type="button" onClick={onRetry}>
            {t('about.retry')}
          </button>
        )}
        {onOpenHistory && (
          <button type="button" onClick={onOpenHistory}>
            {t('nav.history')}
          </button>
        )}
        {onOpenSettings && (
          <button type="button" onClick={onOpenSettings}>
            {t('nav.advanced')}
          </button>
        )}
        {!compact && (
          <button type="button" onClick={copyDetails}>
            {t('transcribe.copyDetails')}
            {copied.shown && <span className="copied-mark"> ✓</span>}
          </button>
        )}
        {onDismiss && (
          <button type="button" onClick={onDismiss} aria-label={t('home.result.dismiss')}>
            {t('home.result.dismiss')}
          </button>
        )}
      </div>
      {copy.notice && <ErrorNoticeView compact notice={copy.notice} onDismiss={copy.clear} />}
    </div>
  );
}
