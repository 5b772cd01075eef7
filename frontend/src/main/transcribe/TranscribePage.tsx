import { useEffect, useState } from 'react';
import { invoke, invokeShell, type HistoryRecord, type ServiceProfile } from '../../ipc';
import { useI18n } from '../../i18n';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { ProfileSelect } from '../profiles/ProfileSelect';
import { useAction } from '../../app/useAction';
import { useCopiedMark } from '../../app/useCopiedMark';
import {
  AUDIO_EXTENSIONS,
  LATEST_ROW_FILTERS,
  defaultProfileId,
  fileNameOf,
  readTranscribeAnswer,
  type TranscribeResult,
  type WarningLine,
} from './transcribeModel';

interface Props {
  /** The file named by the navigation request (a drop, a history row), if any. */
  initialPath: string | null;
  profiles: readonly ServiceProfile[];
  /** The primary shortcut's profile, the choice after the newest history row's. */
  preferredProfileId: number | null;
  onOpenHistory: () => void;
}

const COPIED_MARK_MS = 1800;

export function TranscribePage({ initialPath, profiles, preferredProfileId, onOpenHistory }: Props) {
  const { t } = useI18n();
  const [path, setPath] = useState(initialPath ?? '');
  const [name, setName] = useState(initialPath ? fileNameOf(initialPath) : '');
  // Null until the user picks a profile: the default follows the lists as they load.
  const [chosenProfile, setChosenProfile] = useState<string | null>(null);
  const [latest, setLatest] = useState<HistoryRecord | null>(null);
  const [result, setResult] = useState<TranscribeResult | null>(null);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [noFile, setNoFile] = useState(false);
  const [busy, setBusy] = useState(false);
  const copied = useCopiedMark(COPIED_MARK_MS);
  const copy = useAction(async (text: string) => {
    await invoke('clipboard_copy', { text });
    copied.show('copied');
  });
  const choose = useAction(async () => {
    const picked = await invokeShell('plugin:dialog|open', {
      options: {
        multiple: false,
        directory: false,
        filters: [{ name: t('transcribe.audioLabel'), extensions: [...AUDIO_EXTENSIONS] }],
      },
    });
    const first = Array.isArray(picked) ? picked[0] : picked;
    if (typeof first === 'string' && first !== '') takeFile(first);
  });

  useEffect(() => {
    let cancelled = false;
    invoke('history_list', { filters: LATEST_ROW_FILTERS })
      .then((rows) => {
        if (!cancelled && Array.isArray(rows)) setLatest(rows[0] ?? null);
      })
      .catch(() => {});
    return () => {
      cancelled = true;
    };
  }, []);

  const profileId = chosenProfile ?? defaultProfileId(latest, preferredProfileId, profiles);

  function takeFile(next: string) {
    setPath(next);
    setName(fileNameOf(next));
    setError(null);
    setResult(null);
    setNoFile(false);
  }

  const send = async () => {
    if (path.trim() === '') {
      setNoFile(true);
      return;
    }
    setBusy(true);
    setError(null);
    setResult(null);
    try {
      const answer = await invoke('backend_transcribe_file', {
        filePath: path,
        filename: name.trim() === '' ? null : name,
        profileId: profileId === '' ? null : Number(profileId),
      });
      const outcome = readTranscribeAnswer(answer);
      if (outcome.kind === 'result') setResult(outcome.result);
      else setError(outcome.notice);
    } catch (thrown) {
      setError(classifyError(thrown));
    } finally {
      setBusy(false);
    }
  };

  const warningText = (line: WarningLine) => ('key' in line ? t(line.key) : line.text);

  return (
    <div className="transcribe">
      <div className="card dropzone">
        <p className="notice-title">{t('transcribe.dropzoneTitle')}</p>
        <p className="hint">{t('transcribe.dropzoneHint')}</p>
        <button type="button" disabled={choose.pending} onClick={() => void choose.run()}>
          {t('transcribe.chooseFile')}
        </button>
        <p className="selected-file">
          {path ? t('transcribe.selectedFile', { name: path }) : t('transcribe.selectFileHint')}
        </p>
      </div>
      {choose.notice && <ErrorNoticeView notice={choose.notice} onDismiss={choose.clear} />}

      <form
        className="card transcribe-form"
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <label>
          <span>{t('transcribe.fileNameLabel')}</span>
          <input
            type="text"
            value={name}
            placeholder={t('transcribe.fileNamePlaceholder')}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <ProfileSelect
          label={t('transcribe.profileLabel')}
          value={profileId}
          profiles={profiles}
          emptyLabel={t('transcribe.profileDefault')}
          onChange={setChosenProfile}
        />
        <button type="submit" className="primary" disabled={busy || path === ''}>
          {t('transcribe.upload')}
        </button>
        {noFile && <p className="note">{t('transcribe.errorNoFile')}</p>}
      </form>

      {error && <ErrorNoticeView notice={error} onOpenHistory={onOpenHistory} />}

      {result && (
        <div className="card transcribe-result" role="status">
          <h2>{t('transcribe.resultTitle')}</h2>
          <p className="result-text">{result.text ?? t('transcribe.resultReadyNoText')}</p>
          {result.text !== null && (
            <button type="button" disabled={copy.pending} onClick={() => void copy.run(result.text ?? '')}>
              {t('transcribe.copyResult')}
              {copied.shown && <span className="copied-mark"> ✓</span>}
            </button>
          )}
          {result.warnings.length > 0 && (
            <>
              <h3>{t('home.result.warnings')}</h3>
              <ul className="warnings">
                {result.warnings.map((w, i) => (
                  <li key={i}>{warningText(w)}</li>
                ))}
              </ul>
            </>
          )}
          {result.provenance && (
            <p className="hint provenance">
              {t('transcribe.provenanceVersion', { version: result.provenance.version })}
              {result.provenance.source && ` · ${result.provenance.source}`}
            </p>
          )}
          {copy.notice && <ErrorNoticeView compact notice={copy.notice} onDismiss={copy.clear} />}
        </div>
      )}
    </div>
  );
}
