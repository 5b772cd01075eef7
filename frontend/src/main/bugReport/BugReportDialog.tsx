// The bug-report dialog: a title, a description with pasted or dropped screenshots and chosen
// transcriptions go into a report bundle, which is then uploaded to the service.
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent } from 'react';
import { invoke, type BugReportBundle, type HistoryRecord } from '../../ipc';
import { useI18n } from '../../i18n';
import { formatLocal } from '../../app/dates';
import { formatDuration, formatSize } from '../../app/numbers';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { ModalFrame } from '../../app/ModalFrame';
import { useAction } from '../../app/useAction';
import { useCopiedMark } from '../../app/useCopiedMark';
import {
  IMAGE_FORMATS,
  OFFERED_ROWS,
  TITLE_MAX_LENGTH,
  bundleInput,
  canSend,
  imageFiles,
  readAttachments,
  toggleRow,
  type Attachment,
  type Selection,
} from './bugReportModel';

interface Props {
  /**
   * The history rows the user selected: the dialog lists exactly these, ticked. Without any, it
   * offers the most recent rows of the history.
   */
  selectedRows: readonly HistoryRecord[];
  onClose: () => void;
}

const COPIED_MARK_MS = 2000;

const previewOf = (file: File) => (typeof URL.createObjectURL === 'function' ? URL.createObjectURL(file) : null);

export function BugReportDialog({ selectedRows, onClose }: Props) {
  const { t, lang } = useI18n();
  const given = selectedRows.length > 0;
  const [rows, setRows] = useState<readonly HistoryRecord[] | null>(given ? selectedRows : null);
  const [rowsError, setRowsError] = useState<ErrorNotice | null>(null);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [selection, setSelection] = useState<Selection>(() => new Map(selectedRows.map((row) => [row.id, false])));
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<ErrorNotice | null>(null);
  const [sent, setSent] = useState<{ bundle: BugReportBundle; reportId: string } | null>(null);
  const copied = useCopiedMark<'reportId' | 'zipPath'>(COPIED_MARK_MS);
  const copy = useAction(async (which: 'reportId' | 'zipPath', text: string) => {
    await invoke('clipboard_copy', { text });
    copied.show(which);
  });
  const reveal = useAction((path: string) => invoke('reveal_in_file_manager', { path }));

  // Every preview made while the dialog is open is released when it closes.
  const previews = useRef<string[]>([]);
  useEffect(
    () => () => {
      for (const url of previews.current) URL.revokeObjectURL(url);
    },
    [],
  );

  useEffect(() => {
    if (given) return;
    let cancelled = false;
    invoke('history_list', { filters: null })
      .then((list) => {
        if (!cancelled) setRows(Array.isArray(list) ? list.slice(0, OFFERED_ROWS) : []);
      })
      .catch((error: unknown) => {
        if (cancelled) return;
        setRows([]);
        setRowsError(classifyError(error));
      });
    return () => {
      cancelled = true;
    };
  }, [given]);

  const addImages = async (files: File[]) => {
    if (files.length === 0) return;
    const added = await readAttachments(files, attachments.length, Date.now(), (file) => {
      const url = previewOf(file);
      if (url) previews.current.push(url);
      return url;
    });
    setAttachments((current) => [...current, ...added]);
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const images = imageFiles(event.clipboardData.files);
    if (images.length === 0) return; // text pastes as usual
    event.preventDefault();
    void addImages(images);
  };

  const onDrop = (event: DragEvent<HTMLFormElement>) => {
    event.preventDefault();
    void addImages(imageFiles(event.dataTransfer.files));
  };

  const removeAttachment = (id: string) => {
    setAttachments((current) => current.filter((a) => a.id !== id));
  };

  const send = async () => {
    if (!canSend(title, description)) return;
    setSending(true);
    setFailure(null);
    try {
      const input = bundleInput({ title, description, selection, attachments }, lang);
      const bundle = await invoke('create_bug_report_bundle', { input });
      const upload = await invoke('backend_upload_bug_report', {
        zipPath: bundle.zipPath,
        reportId: bundle.reportId,
        title: input.title,
      });
      setSent({ bundle, reportId: upload?.reportId ?? bundle.reportId });
    } catch (error) {
      setFailure(classifyError(error));
    } finally {
      setSending(false);
    }
  };

  const totalSize = attachments.reduce((sum, a) => sum + a.sizeBytes, 0);

  return (
    <ModalFrame className="bug-report" labelledBy="bug-report-title" onClose={onClose}>
      <h2 id="bug-report-title">{t('bugReport.title')}</h2>
      <p className="hint">{t('bugReport.subtitle')}</p>
      {sent ? (
        <div className="bug-report-sent" role="status">
          <p className="notice-title">{t('bugReport.success')}</p>
          <p className="report-id">{t('bugReport.successReportId', { id: sent.reportId })}</p>
          <p className="zip-path">{t('bugReport.successZip', { path: sent.bundle.zipPath })}</p>
          {(sent.bundle.warnings ?? []).length > 0 && (
            <ul className="warnings">
              {(sent.bundle.warnings ?? []).map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          )}
          <div className="dialog-actions">
            <button type="button" onClick={() => void copy.run('reportId', sent.reportId)}>
              {t(copied.shown === 'reportId' ? 'bugReport.copyReportIdDone' : 'bugReport.copyReportId')}
            </button>
            <button type="button" onClick={() => void copy.run('zipPath', sent.bundle.zipPath)}>
              {t(copied.shown === 'zipPath' ? 'bugReport.copyZipDone' : 'bugReport.copyZip')}
            </button>
            <button type="button" disabled={reveal.pending} onClick={() => void reveal.run(sent.bundle.zipPath)}>
              {t('bugReport.revealZip')}
            </button>
            <button type="button" onClick={onClose}>
              {t('bugReport.close')}
            </button>
          </div>
          {copy.notice && <ErrorNoticeView compact notice={copy.notice} onDismiss={copy.clear} />}
          {reveal.notice && <ErrorNoticeView notice={reveal.notice} onDismiss={reveal.clear} />}
        </div>
      ) : (
        <form
          className="bug-report-form"
          onDragOver={(e) => e.preventDefault()}
          onDrop={onDrop}
          onSubmit={(e) => {
            e.preventDefault();
            void send();
          }}
        >
          <label>
            <span>{t('bugReport.fieldTitle')}</span>
            <input
              type="text"
              name="title"
              value={title}
              maxLength={TITLE_MAX_LENGTH}
              placeholder={t('bugReport.fieldTitlePlaceholder')}
              onChange={(e) => setTitle(e.target.value.slice(0, TITLE_MAX_LENGTH))}
            />
          </label>
          <label>
            <span>{t('bugReport.fieldDescription')}</span>
            <textarea
              name="description"
              value={description}
              placeholder={t('bugReport.fieldDescriptionPlaceholder')}
              onChange={(e) => setDescription(e.target.value)}
              onPaste={onPaste}
            />
          </label>

          <fieldset className="attachments">
            <legend>{t('bugReport.attachments.title')}</legend>
            <p className="hint">
              {t('bugReport.attachments.hint', { formats: IMAGE_FORMATS.map((f) => f.name).join(', ') })}
            </p>
            {attachments.length === 0 ? (
              <p className="hint">{t('bugReport.attachments.empty')}</p>
            ) : (
              <>
                <p>
                  {t(
                    attachments.length === 1
                      ? 'bugReport.attachments.itemsSingular'
                      : 'bugReport.attachments.itemsPlural',
                    {
                      count: attachments.length,
                    },
                  )}{' '}
                  · {t('bugReport.attachments.totalSize', { size: formatSize(totalSize, lang) })}
                </p>
                <ul className="attachment-list">
                  {attachments.map((a) => (
                    <li key={a.id}>
                      {a.previewUrl && <img src={a.previewUrl} alt="" width={64} />}
                      <span className="attachment-name">{a.filename}</span> <span>{formatSize(a.sizeBytes, lang)}</span>
                      <button
                        type="button"
                        aria-label={t('bugReport.attachments.remove')}
                        onClick={() => removeAttachment(a.id)}
                      >
                        ×
                      </button>
                    </li>
                  ))}
                </ul>
              </>
            )}
          </fieldset>

          <fieldset className="transcriptions">
            <legend>{t('bugReport.transcriptions.title')}</legend>
            <p className="hint">{t('bugReport.transcriptions.subtitle')}</p>
            {rowsError && <ErrorNoticeView compact notice={rowsError} />}
            {rows === null ? (
              <p className="hint">{t('bugReport.transcriptions.loading')}</p>
            ) : rows.length === 0 ? (
              <p className="hint">{t('bugReport.transcriptions.emptyList')}</p>
            ) : (
              <>
                <p className="hint">
                  {selection.size === 0
                    ? t('bugReport.transcriptions.empty')
                    : t('bugReport.transcriptions.selectedCount', { count: selection.size })}
                </p>
                <ul className="report-rows">
                  {rows.map((row) => (
                    <ReportRow
                      key={row.id}
                      row={row}
                      selected={selection.has(row.id)}
                      includeAudio={selection.get(row.id) === true}
                      onToggle={() => setSelection((s) => toggleRow(s, row.id))}
                      onIncludeAudio={(on) => setSelection((s) => new Map(s).set(row.id, on))}
                    />
                  ))}
                </ul>
              </>
            )}
          </fieldset>

          <p className="hint">{t('bugReport.footerHint')}</p>
          {failure && (
            <div className="notice warning" role="alert">
              <p className="error-message">
                {failure.messageKey ? t(failure.messageKey) : (failure.message ?? t('errors.unknown'))}
              </p>
              <p className="error-hint">{t(failure.hintKey)}</p>
              {failure.messageKey && failure.details && <p className="error-details">{failure.details}</p>}
            </div>
          )}
          <div className="dialog-actions">
            <button type="button" onClick={onClose}>
              {t('bugReport.cancel')}
            </button>
            <button type="submit" className="primary" disabled={sending || !canSend(title, description)}>
              {t('bugReport.submit')}
            </button>
          </div>
        </form>
      )}
    </ModalFrame>
  );
}

interface RowProps {
  row: HistoryRecord;
  selected: boolean;
  includeAudio: boolean;
  onToggle: () => void;
  onIncludeAudio: (on: boolean) => void;
}

function ReportRow({ row, selected, includeAudio, onToggle, onIncludeAudio }: RowProps) {
  const { t, lang } = useI18n();
  const text = row.transcribed_text?.trim() || t('history.noText');
  return (
    <li className={selected ? 'report-row selected' : 'report-row'} data-row-id={row.id}>
      <label>
        <input type="checkbox" checked={selected} onChange={onToggle} />
        <span className="row-time">{formatLocal(row.timestamp, lang)}</span> <span className="row-text">{text}</span>
      </label>
      <span className="hint">
        {formatDuration(row.duration_seconds, lang, t)} ·{' '}
        {row.stt_model_used || t('bugReport.transcriptions.modelUnknown')}
      </span>
      {selected &&
        (row.audio_path ? (
          <label className="include-audio">
            <input type="checkbox" checked={includeAudio} onChange={(e) => onIncludeAudio(e.target.checked)} />
            {t('bugReport.transcriptions.includeAudio')}
          </label>
        ) : (
          <span className="hint">{t('bugReport.transcriptions.audioUnavailable')}</span>
        ))}
    </li>
  );
}
