import { useEffect, useState } from 'react';
import { invoke, type HistoryRecord, type ServiceProfile } from '../../ipc';
import { useI18n, type MessageKey } from '../../i18n';
import { useConfirm } from '../../app/ConfirmDialog';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { copyToClipboard, deleteRows, sendByEmail, type DeleteScope } from './historyActions';
import {
  COPIED_MARK_MS,
  EMPTY_FILTERS,
  LIST_LIMIT,
  clipboardContent,
  emailDraft,
  isInCloud,
  type FilterState,
} from './historyModel';
import { FeedbackDialog } from './FeedbackDialog';
import { HistoryFilterBar } from './HistoryFilterBar';
import { HistoryRow, type CopyKind } from './HistoryRow';
import { useHistoryList } from './useHistoryList';

interface Props {
  profiles: readonly ServiceProfile[];
  /** Opens the transcription section, with a recording preselected when a path is given. */
  onTranscribe: (path: string | null) => void;
  /** Absent until the template draft dialog exists. */
  onCreateTemplate?: (text: string) => void;
  /** Absent until the bug-report dialog exists. */
  onReportProblem?: (rows: HistoryRecord[]) => void;
  /** Opens an external link; the mail fallback uses it. */
  openUrl?: (url: string) => void;
}

const defaultOpenUrl = (url: string) => {
  window.open(url, '_blank');
};

export function HistoryPage({
  profiles,
  onTranscribe,
  onCreateTemplate,
  onReportProblem,
  openUrl = defaultOpenUrl,
}: Props) {
  const { t } = useI18n();
  const confirm = useConfirm();
  const [filters, setFilters] = useState<FilterState>(EMPTY_FILTERS);
  const list = useHistoryList(filters, t);
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const [copied, setCopied] = useState<{ id: number; kind: CopyKind } | null>(null);
  const [note, setNote] = useState<MessageKey | null>(null);
  const [actionError, setActionError] = useState<ErrorNotice | null>(null);
  const [cloudPartial, setCloudPartial] = useState(0);
  const [deleting, setDeleting] = useState(false);
  const [feedbackRow, setFeedbackRow] = useState<HistoryRecord | null>(null);

  const { localDeviceId, names, entries } = list;
  const visible = list.rows;
  const chosen = visible.filter((row) => selected.has(row.id));

  // Rows that a filter hides leave the selection, adjusted while rendering the new rows.
  const shownKey = visible.map((row) => row.id).join(',');
  const [prunedFor, setPrunedFor] = useState(shownKey);
  if (prunedFor !== shownKey) {
    setPrunedFor(shownKey);
    const shown = new Set(visible.map((row) => row.id));
    setSelected((current) => {
      const kept = [...current].filter((id) => shown.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(null), COPIED_MARK_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const startAction = () => {
    setNote(null);
    setActionError(null);
  };

  const toggle = (id: number) =>
    setSelected((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const allSelected = visible.length > 0 && chosen.length === visible.length;

  const copy = async (row: HistoryRecord, kind: CopyKind) => {
    startAction();
    const content =
      kind === 'path'
        ? clipboardContent(row.audio_path, null)
        : kind === 'richReport'
          ? clipboardContent(row.report_plain_text || row.transcribed_text, row.report_html)
          : clipboardContent(row.transcribed_text, null);
    if (!content) return;
    try {
      await copyToClipboard(content);
      setCopied({ id: row.id, kind });
    } catch {
      setNote('history.copyError');
    }
  };

  const email = async (row: HistoryRecord) => {
    startAction();
    const draft = emailDraft(row, t);
    if (draft && !(await sendByEmail(draft, openUrl))) setNote('history.emailError');
  };

  const openAudio = (path: string) => {
    startAction();
    invoke('history_open_audio', { path }).catch((error: unknown) => setActionError(classifyError(error)));
  };

  const deleteSelected = async () => {
    const rows = chosen;
    if (rows.length === 0) return;
    startAction();
    setCloudPartial(0);
    const confirmed = await confirm.confirm({
      title: t('history.deleteConfirmTitle', { count: rows.length }),
      body: (
        <>
          <p>{t('history.deleteConfirmAudio')}</p>
          <p>{t('history.deleteConfirmNote')}</p>
        </>
      ),
      confirmLabel: t('history.deleteAction'),
      danger: true,
    });
    if (!confirmed) return;
    const inCloud = rows.filter(isInCloud).length;
    let scope: DeleteScope = 'local';
    if (inCloud > 0) {
      const choice = await confirm.request<DeleteScope | null>({
        title: t('history.deleteScopeTitle'),
        body: (
          <p>
            {t('history.deleteScopeBody')} <span className="count">({inCloud})</span>
          </p>
        ),
        cancelValue: null,
        actions: [
          { label: t('instructions.cancel'), value: null },
          { label: t('history.deleteLocalOnly'), value: 'local' },
          { label: t('history.deleteEverywhere'), value: 'everywhere', danger: true },
        ],
      });
      if (choice === null) return;
      scope = choice;
    }
    setDeleting(true);
    const outcome = await deleteRows(rows, scope);
    setDeleting(false);
    if (outcome.localError !== null) {
      setActionError(classifyError(outcome.localError));
    } else {
      // What could not leave the cloud stays selected for another try.
      setSelected(new Set(outcome.cloudFailedIds));
      if (outcome.cloudFailedIds.length > 0) setActionError(classifyError(outcome.cloudError));
    }
    setCloudPartial(outcome.cloudFailedIds.length);
    void list.reloadDevices();
  };

  const filtered =
    filters.text.trim() !== '' ||
    filters.startDate !== '' ||
    filters.endDate !== '' ||
    filters.scope !== 'all' ||
    filters.deviceKey !== null;

  return (
    <section className="page history" aria-labelledby="history-title">
      <header className="page-header">
        <h1 id="history-title">{t('history.title')}</h1>
        <p className="subtitle">{t('history.subtitle')}</p>
        <div className="bulk-actions">
          <button type="button" onClick={() => void list.refresh()} disabled={list.loading}>
            {t('history.refresh')}
          </button>
          <button type="button" onClick={() => onTranscribe(null)}>
            {t('history.fileTranscribeCta')}
          </button>
        </div>
      </header>

      {list.pullError && <ErrorNoticeView notice={list.pullError} onRetry={() => void list.refresh()} />}
      {list.devicesFailed && (
        <p className="notice devices-unavailable" role="status">
          {t('history.devicesUnavailable')}{' '}
          <button type="button" className="link" onClick={() => void list.reloadDevices()}>
            {t('about.retry')}
          </button>
        </p>
      )}

      <HistoryFilterBar filters={filters} entries={entries} onChange={setFilters} />

      <div className="bulk-actions history-selection">
        <label>
          <input
            type="checkbox"
            checked={allSelected}
            disabled={visible.length === 0}
            onChange={() => setSelected(allSelected ? new Set() : new Set(visible.map((row) => row.id)))}
          />
          {t('history.selectAll')}
        </label>
        {chosen.length > 0 && (
          <>
            <span>{t('history.selectedCount', { count: chosen.length })}</span>
            <button type="button" className="danger" disabled={deleting} onClick={() => void deleteSelected()}>
              {t('history.deleteSelected')}
            </button>
            {onReportProblem && (
              <button type="button" onClick={() => onReportProblem(chosen)}>
                {t('bugReport.cta')}
              </button>
            )}
            <button type="button" className="link" onClick={() => setSelected(new Set())}>
              {t('history.clearSelection')}
            </button>
          </>
        )}
      </div>

      {cloudPartial > 0 && (
        <p className="notice cloud-partial" role="status">
          {t('history.deleteCloudPartial')} <span className="count">({cloudPartial})</span>
        </p>
      )}
      {actionError && <ErrorNoticeView notice={actionError} onDismiss={() => setActionError(null)} />}
      {note && (
        <p className="note" role="status">
          {t(note)}
        </p>
      )}
      {list.listError && (
        <ErrorNoticeView
          notice={list.listError}
          // The same search would be refused again: the notice says to shorten it, and offers no retry.
          onRetry={list.listError.messageKey === 'errors.searchTooLong' ? undefined : () => void list.refresh()}
        />
      )}

      {list.loading && list.rows.length === 0 ? (
        <p className="hint">{t('history.loading')}</p>
      ) : visible.length === 0 ? (
        filtered ? (
          <p className="hint">{t('history.empty')}</p>
        ) : (
          <div className="card history-empty">
            <p className="notice-title">{t('history.emptyTitle')}</p>
            <p>{t('history.emptyBody')}</p>
          </div>
        )
      ) : (
        <>
          <p className="hint history-count">
            {t(list.more ? 'history.recentCount' : 'history.visibleCount', { count: visible.length })}
          </p>
          <ul className="history-list">
            {visible.map((row) => (
              <HistoryRow
                key={row.id}
                row={row}
                selected={selected.has(row.id)}
                copied={copied?.id === row.id ? copied.kind : null}
                deviceNames={names}
                localDeviceId={localDeviceId}
                profiles={profiles}
                onToggle={toggle}
                onCopy={(r, kind) => void copy(r, kind)}
                onEmail={(r) => void email(r)}
                onOpenAudio={openAudio}
                onTranscribe={onTranscribe}
                onFeedback={setFeedbackRow}
                onCreateTemplate={onCreateTemplate}
              />
            ))}
          </ul>
          {list.more && (
            <div className="history-more">
              <p className="hint">{t('history.olderExist')}</p>
              <button type="button" onClick={() => void list.loadMore()} disabled={list.loading}>
                {t('history.loadMore', { count: LIST_LIMIT })}
              </button>
            </div>
          )}
        </>
      )}

      {feedbackRow && (
        <FeedbackDialog original={feedbackRow.transcribed_text ?? ''} onClose={() => setFeedbackRow(null)} />
      )}
    </section>
  );
}
