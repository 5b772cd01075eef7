import { useEffect, useRef, useState } from 'react';
import { invoke, isInShell, type ServiceProfile, type TranscriptionWarning } from '../ipc';
import { useI18n, type MessageKey } from '../i18n';
import { useBackendEvent } from '../app/hooks';
import { useRecordingState } from '../app/recordingState';
import type { SectionId } from '../app/sections';
import { primaryTrigger, saveTriggerProfile, triggerLabelKey, type TriggerMaps } from '../app/triggers';
import {
  HOME_STATE_TITLES,
  INSERTED_RESULT_MS,
  RESULT_TEXTS,
  barHeight,
  extrasFromResult,
  formatElapsed,
  homeState,
  isLevelSample,
  isSilent,
  levelOf,
  nextSilenceStart,
  resultFromFailure,
  resultFromSuccess,
  shiftLevels,
  warningTextKey,
  type LastResult,
  type ResultExtras,
} from './homeState';

interface Props {
  navigate: (section: SectionId) => void;
  profiles: ServiceProfile[];
  maps: TriggerMaps;
  onMapsChange: (maps: TriggerMaps) => void;
}

const NO_EXTRAS: ResultExtras = { commandsApplied: [], warnings: [] };

function useLiveRecording(recording: string) {
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [levels, setLevels] = useState<number[]>([]);
  const [silenceStart, setSilenceStart] = useState<number | null>(null);
  const [lastSampleAt, setLastSampleAt] = useState<number | null>(null);

  useEffect(() => {
    if (recording !== 'recording') {
      setStartedAt(null);
      return;
    }
    const start = Date.now();
    setStartedAt(start);
    setNow(start);
    setLevels([]);
    setSilenceStart(null);
    setLastSampleAt(null);
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [recording]);

  useBackendEvent('recording_audio_level', (sample) => {
    if (!isLevelSample(sample)) return;
    setLevels((prev) => shiftLevels(prev, levelOf(sample)));
    setSilenceStart((prev) => nextSilenceStart(prev, sample));
    if (typeof sample.timestamp_ms === 'number') setLastSampleAt(sample.timestamp_ms);
  });

  return {
    elapsed: startedAt === null ? null : formatElapsed(now - startedAt),
    levels,
    silent: recording === 'recording' && lastSampleAt !== null && isSilent(silenceStart, lastSampleAt),
  };
}

export function HomePage({ navigate, profiles, maps, onMapsChange }: Props) {
  const { t } = useI18n();
  const recording = useRecordingState();
  const live = useLiveRecording(recording);
  const [result, setResult] = useState<LastResult | null>(null);
  const [extras, setExtras] = useState<ResultExtras>(NO_EXTRAS);
  const [retryNote, setRetryNote] = useState<MessageKey | null>(null);
  const [retrying, setRetrying] = useState(false);
  const [badgeNote, setBadgeNote] = useState<MessageKey | null>(null);
  const previousRecording = useRef(recording);

  useEffect(() => {
    if (recording === 'recording' && previousRecording.current !== 'recording') setExtras(NO_EXTRAS);
    previousRecording.current = recording;
  }, [recording]);

  useBackendEvent('injection_succeeded', (payload) => {
    setRetryNote(null);
    setResult(resultFromSuccess(payload, Date.now()));
  });
  useBackendEvent('injection_failed', (payload) => {
    setRetryNote(null);
    setResult(resultFromFailure(payload, Date.now()));
  });
  useBackendEvent('transcription_result', (payload) => setExtras(extrasFromResult(payload)));

  useEffect(() => {
    if (result?.kind !== 'inserted') return;
    const timer = setTimeout(() => setResult(null), INSERTED_RESULT_MS);
    return () => clearTimeout(timer);
  }, [result]);

  const state = homeState(recording, result);
  const trigger = primaryTrigger(maps);
  const shortcut = t(triggerLabelKey(trigger));
  const showResult = result !== null && state === result.kind;

  const retry = async () => {
    setRetrying(true);
    setRetryNote(null);
    try {
      const text = await invoke('clipboard_paste');
      if (!text) {
        setRetryNote('home.result.retryEmpty');
        return;
      }
      await invoke('inject_text', { text });
      setResult(resultFromSuccess({ method: 'paste' }, Date.now()));
    } catch {
      setRetryNote('home.result.retryFailed');
    } finally {
      setRetrying(false);
    }
  };

  const chooseProfile = async (value: string) => {
    const profileId = value === '' ? null : Number(value);
    try {
      onMapsChange(await saveTriggerProfile(maps, trigger, profileId));
    } catch {
      /* the select keeps showing the stored mapping */
    }
  };

  const badgeCommand = (command: 'badge_center' | 'badge_reload', failure: MessageKey | null) => {
    setBadgeNote(null);
    invoke(command).catch(() => failure && setBadgeNote(failure));
  };

  const idleBody =
    trigger.profileId !== null ? t('home.dictateHelp', { shortcut }) : t('home.selectProfileFirst');

  return (
    <section className="page home" aria-labelledby="home-title">
      <header className="page-header">
        <p className="kicker">{t('home.kicker')}</p>
        <h1 id="home-title">{t('home.title')}</h1>
        <p className="subtitle">{t('home.subtitle')}</p>
      </header>

      <div className={`live-state state-${state}`} aria-live="polite" aria-label={t('home.liveState')} data-state={state}>
        <h2>{t(HOME_STATE_TITLES[state])}</h2>
        {state === 'recording' && (
          <>
            <p className="timer">{live.elapsed ?? '00:00'}</p>
            <div className="level-meter" aria-hidden="true">
              {Array.from({ length: 10 }, (_, i) => {
                const level = live.levels[live.levels.length - 10 + i] ?? 0;
                return <span key={i} className="bar" style={{ height: `${barHeight(level) * 100}%` }} />;
              })}
            </div>
            <p>{live.silent ? t('home.state.recording.silent') : t('home.state.recording.body')}</p>
          </>
        )}
        {state === 'processing' && <p>{t('home.state.processing.body')}</p>}
        {state === 'error' && <p>{t('home.state.error.body')}</p>}
        {showResult && result && (
          <div className="last-result">
            {result.message && <p className="result-message">{result.message}</p>}
            <p>{t(RESULT_TEXTS[result.kind])}</p>
            <p className="result-at">{t('home.result.at', { time: new Date(result.at).toLocaleTimeString() })}</p>
            <div className="result-actions">
              {result.kind !== 'inserted' && (
                <button type="button" onClick={retry} disabled={retrying}>
                  {retrying ? t('home.result.retrying') : t('home.result.retry')}
                </button>
              )}
              <button type="button" onClick={() => setResult(null)}>
                {t('home.result.dismiss')}
              </button>
            </div>
            {retryNote && <p className="retry-note">{t(retryNote)}</p>}
          </div>
        )}
        {state === 'idle' && <p>{idleBody}</p>}
      </div>

      {(extras.commandsApplied.length > 0 || extras.warnings.length > 0) && (
        <ResultExtrasView extras={extras} onCreateTemplate={() => navigate('modeles')} />
      )}

      <div className="card primary-profile">
        <label>
          <span>{t('home.primaryProfile')}</span>
          <select value={trigger.profileId ?? ''} onChange={(e) => void chooseProfile(e.target.value)}>
            <option value="">{t('home.primaryProfileEmpty')}</option>
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name || t('triggers.profileFallback', { id: p.id })}
              </option>
            ))}
          </select>
        </label>
        <p className="hint">{t('home.primaryProfileTriggeredBy', { shortcut })}</p>
        <button type="button" className="link" onClick={() => navigate('profils')}>
          {t('home.configureTriggers')}
        </button>
      </div>

      <div className="home-actions">
        <button type="button" onClick={() => navigate('transcrire')}>
          {t('home.openFileTranscribe')}
        </button>
        <button type="button" onClick={() => badgeCommand('badge_center', null)}>
          {t('home.centerBadge')}
        </button>
        {isInShell() && (
          <button type="button" onClick={() => badgeCommand('badge_reload', 'home.refreshBadgeFailed')}>
            {t('home.refreshBadge')}
          </button>
        )}
        {badgeNote && <p className="note">{t(badgeNote)}</p>}
      </div>
    </section>
  );
}

function ResultExtrasView({ extras, onCreateTemplate }: { extras: ResultExtras; onCreateTemplate: (name: string) => void }) {
  const { t } = useI18n();
  const warningText = (w: TranscriptionWarning) => {
    const key = warningTextKey(w);
    return key ? t(key) : (w.message ?? w.type ?? '');
  };
  return (
    <div className="card result-extras">
      {extras.commandsApplied.length > 0 && (
        <>
          <h3>{t('home.result.commandsApplied')}</h3>
          <ul>
            {extras.commandsApplied.map((c, i) => (
              <li key={i}>{c}</li>
            ))}
          </ul>
        </>
      )}
      {extras.warnings.length > 0 && (
        <>
          <h3>{t('home.result.warnings')}</h3>
          <ul>
            {extras.warnings.map((w, i) => (
              <li key={i}>
                {warningText(w)}
                {w.type === 'unknown_macro' && (
                  <button type="button" onClick={() => onCreateTemplate(w.message ?? '')}>
                    {t('macros.createFromWarning')}
                  </button>
                )}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
