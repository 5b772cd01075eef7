import { useState } from 'react';
import type { HistoryRecord, ServiceProfile } from '../../ipc';
import { useI18n } from '../../i18n';
import { formatLocal } from '../../app/dates';
import { formatDuration, formatSeconds } from '../../app/numbers';
import {
  audioIsRemote,
  fileNameOf,
  isInCloud,
  profileLabel,
  rowDeviceName,
  rowOutcome,
  syncLabelKey,
} from './historyModel';

export type CopyKind = 'transcription' | 'richReport' | 'path';

export interface RowActions {
  onToggle: (id: number) => void;
  onCopy: (row: HistoryRecord, kind: CopyKind) => void;
  onEmail: (row: HistoryRecord) => void;
  onOpenAudio: (path: string) => void;
  onTranscribe: (path: string) => void;
  onFeedback: (row: HistoryRecord) => void;
  /** Absent until the template draft dialog can take a dictation's text. */
  onCreateTemplate?: (text: string) => void;
}

interface Props extends RowActions {
  row: HistoryRecord;
  selected: boolean;
  /** The copy button showing its copied mark, if one of this row's. */
  copied: CopyKind | null;
  deviceNames: ReadonlyMap<string, string> | null;
  localDeviceId: string | null;
  profiles: readonly ServiceProfile[];
}

// Texts longer than this open folded, with a button to show them whole.
const FOLDED_CHARS = 600;

const has = (text: string | null | undefined): text is string => typeof text === 'string' && text.trim() !== '';

export function HistoryRow(props: Props) {
  const { row, selected, copied, deviceNames, localDeviceId, profiles } = props;
  const { t, lang } = useI18n();
  const outcome = rowOutcome(row);
  const failed = outcome.kind !== 'completed';
  const [expanded, setExpanded] = useState(false);
  const fileName = fileNameOf(row.audio_path);
  const text = row.transcribed_text;
  const mark = (kind: CopyKind) => (copied === kind ? ' ✓' : '');

  return (
    <li className={`history-row${selected ? ' selected' : ''} outcome-${outcome.kind}`} data-row-id={row.id}>
      <div className="history-row-head">
        <input
          type="checkbox"
          checked={selected}
          aria-label={t('history.selectRow')}
          onChange={() => props.onToggle(row.id)}
        />
        <span className="history-date">{formatLocal(row.timestamp, lang)}</span>
        <span className="history-source" title={t('history.table.source')}>
          {rowDeviceName(row, deviceNames, localDeviceId, t)}
        </span>
        <span className={`history-sync sync-${isInCloud(row) ? 'cloud' : (row.sync_status ?? 'local')}`}>
          {t(syncLabelKey(row))}
        </span>
      </div>
      <dl className="history-stats">
        <div>
          <dt>{t('history.table.duration')}</dt>
          <dd>{formatDuration(row.duration_seconds, lang, t)}</dd>
        </div>
        <div>
          <dt>{t('history.table.latency')}</dt>
          <dd>{formatSeconds(row.transcription_latency_seconds, lang, t)}</dd>
        </div>
        <div>
          <dt>{t('history.table.profile')}</dt>
          <dd>{profileLabel(row.profile_id, profiles, t)}</dd>
        </div>
        <div>
          <dt>{t('history.table.fileName')}</dt>
          <dd>{fileName ?? (audioIsRemote(row, localDeviceId) ? t('history.audioRemote') : t('history.noAudio'))}</dd>
        </div>
      </dl>
      {outcome.kind === 'notInserted' && (
        <div className="history-outcome not-inserted" role="note">
          <p className="notice-title">{t('history.notInserted')}</p>
          <p>
            {t(outcome.reason)} {t('history.notInsertedCopy')}
          </p>
          <TechnicalDetails text={row.transcription_error} />
        </div>
      )}
      {outcome.kind === 'failed' && (
        <div className="history-outcome failed" role="note">
          <p className="notice-title">{t('history.transcriptionFailed')}</p>
          <p>{t(outcome.audioKept ? 'history.transcriptionFailedBody' : 'history.transcriptionFailedNoAudio')}</p>
          <TechnicalDetails text={row.transcription_error} />
          {outcome.audioKept && (
            <button type="button" onClick={() => props.onTranscribe(row.audio_path!)}>
              {t('history.retranscribe')}
            </button>
          )}
        </div>
      )}
      {has(text) ? (
        <div className="history-text-block">
          <p className="history-text">
            {text.length > FOLDED_CHARS && !expanded ? `${text.slice(0, FOLDED_CHARS).trimEnd()}…` : text}
          </p>
          {text.length > FOLDED_CHARS && (
            <button type="button" className="link" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
              {t(expanded ? 'history.collapse' : 'history.expand')}
            </button>
          )}
        </div>
      ) : (
        !failed && <p className="history-text">{t('history.noText')}</p>
      )}
      <div className="history-actions">
        {has(text) && (
          <button type="button" onClick={() => props.onCopy(row, 'transcription')}>
            {t('history.copyTranscription')}
            {mark('transcription')}
          </button>
        )}
        {has(row.report_html) && (
          <button type="button" onClick={() => props.onCopy(row, 'richReport')}>
            {t('history.copyRichReport')}
            {mark('richReport')}
          </button>
        )}
        {(has(row.report_plain_text) || has(text)) && (
          <button type="button" onClick={() => props.onEmail(row)}>
            {has(row.report_plain_text) ? t('history.emailRichReport') : t('history.email')}
          </button>
        )}
        {has(row.audio_path) && (
          <>
            <button type="button" onClick={() => props.onOpenAudio(row.audio_path!)}>
              {t('history.open')}
            </button>
            <button type="button" onClick={() => props.onCopy(row, 'path')}>
              {t('history.copyPath')}
              {mark('path')}
            </button>
          </>
        )}
        {has(text) && (
          <button type="button" onClick={() => props.onFeedback(row)}>
            {t('feedback.cta')}
          </button>
        )}
        {has(text) && props.onCreateTemplate && (
          <button type="button" onClick={() => props.onCreateTemplate?.(text)}>
            {t('macros.createFromDictation')}
          </button>
        )}
      </div>
    </li>
  );
}

/** The failure as the program wrote it, folded away: what a support request may need, not what the user reads. */
function TechnicalDetails({ text }: { text: string | null }) {
  const { t } = useI18n();
  if (!has(text)) return null;
  return (
    <details className="history-details">
      <summary>{t('history.details')}</summary>
      <code>{text}</code>
    </details>
  );
}
