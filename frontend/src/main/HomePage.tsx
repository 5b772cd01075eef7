import { useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { invoke, isInShell, type ServiceProfile, type TranscriptionWarning } from '../ipc';
import { useI18n, type MessageKey } from '../i18n';
import { useRecordingState } from '../app/recordingState';
import { ErrorNoticeView } from '../app/ErrorNoticeView';
import { classifyError } from '../app/errors';
import { formatTime } from '../app/dates';
import { useAction } from '../app/useAction';
import type { SectionId } from '../app/sections';
import type { ServiceStatusSnapshot } from '../app/serviceStatus';
import { ProfileSelect } from './profiles/ProfileSelect';
import { primaryTrigger, triggerLabelKey } from '../app/triggers';
import { useTriggerMappings, wireMaps, type TriggerMappingsStore } from '../app/triggerMappings';
import {
  HOME_STATE_TITLES,
  RESULT_BODIES,
  barHeight,
  formatElapsed,
  homeState,
  isSilent,
  warningTextKey,
  type ResultExtras,
} from './homeState';
import type { HomeLiveStore } from './homeLive';
import { RemoteDictationCard } from './remoteDictation/RemoteDictationCard';
import type { RemoteDictationStore } from './remoteDictation/remoteDictationStore';

interface Props {
  navigate: (section: SectionId) => void;
  profiles: ServiceProfile[];
  /** The main view's trigger mappings; the profile choice edits the primary trigger's entry. */
  mappings: TriggerMappingsStore;
  /** The main view's live state, which outlives this page. */
  live: HomeLiveStore;
  /** The main view's mobile dictation listener. */
  remoteDictation: RemoteDictationStore;
  /** Hands a missing template's name over to the templates section. */
  onCreateTemplate: (name: string) => void;
  /** The service's health: the header says when it is down or not set up. */
  service: ServiceStatusSnapshot;
  /** Whether the profile list was read from the service. */
  profilesLoaded: boolean;
  /** The frame's notice of a service failure, shown under the header that names it. */
  serviceNotice?: ReactNode;
}

/** Reloading the badge exists for the Windows web view, whose page can stall; elsewhere it is not offered. */
function onWindows(): boolean {
  return typeof navigator !== 'undefined' && /windows/i.test(navigator.userAgent);
}

/** Elapsed recording time, redrawn on each whole second counted from the recording's start. */
function useElapsed(since: number | null): string | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (since === null) return;
    let timer: ReturnType<typeof setTimeout>;
    const tick = () => {
      const at = Date.now();
      setNow(at);
      timer = setTimeout(tick, 1000 - (Math.max(0, at - since) % 1000));
    };
    tick();
    return () => clearTimeout(timer);
  }, [since]);
  return since === null ? null : formatElapsed(now - since);
}

export function HomePage({
  navigate,
  profiles,
  mappings,
  live,
  remoteDictation,
  onCreateTemplate,
  service,
  profilesLoaded,
  serviceNotice,
}: Props) {
  const { t, lang } = useI18n();
  const recording = useRecordingState();
  const home = useSyncExternalStore(live.subscribe, live.get, live.get);
  const elapsed = useElapsed(home.recordingSince);
  const silent =
    recording === 'recording' && home.lastSampleAt !== null && isSilent(home.silenceStart, home.lastSampleAt);
  const { result, extras, retryNote, retrying } = home;
  const [badgeNote, setBadgeNote] = useState<MessageKey | null>(null);

  const state = homeState(recording, result);
  const mapping = useTriggerMappings(mappings);
  const trigger = primaryTrigger(wireMaps(mapping));
  const shortcut = t(triggerLabelKey(trigger));
  const showResult = result !== null && state === result.kind;
  // The state's title says a result once; an event's own message, and the body after it, add to it.
  const resultText = result?.message ? shownReason(result.kind, result.message, t) : null;
  const resultBody = result?.message ? RESULT_BODIES[result.kind] : null;

  const chooseProfile = useAction(async (value: string) => {
    const saved = trigger.kind === 'double_tap' ? mapping.savedDoubleTapMap : mapping.savedSpeechmikeMap;
    const stored = saved[trigger.key] ?? '';
    mappings.setProfile(trigger, value);
    try {
      await mappings.saveNow();
    } catch (error) {
      // On failure the select goes back to the stored mapping.
      mappings.setProfile(trigger, stored);
      throw error;
    }
  });
  const centerBadge = useAction(() => invoke('badge_center'));

  const reloadBadge = () => {
    setBadgeNote(null);
    invoke('badge_reload').catch(() => setBadgeNote('home.refreshBadgeFailed'));
  };

  const setupNeeded = service.status === 'missing';
  // The frame's notice already tells a service failure; the header names it instead of "ready".
  const serviceDown = service.status === 'error' ? service.error : null;
  const headerTitle = setupNeeded ? t('home.connectTitle') : serviceDown ? t('home.unavailableTitle') : t('home.title');
  // When the service is down its notice, right under the title, says why.
  const headerSubtitle = setupNeeded ? t('home.connectBody') : serviceDown ? null : t('home.subtitle');
  // Nothing live to tell while dictation cannot start: the idle card would say "ready".
  const showLive = state !== 'idle' || (!setupNeeded && !serviceDown);
  // A failed dictation that says what the service notice says is not told a second time.
  const recordingError =
    home.recordingError && !(serviceDown && home.recordingError.notice.messageKey === serviceDown.messageKey)
      ? home.recordingError
      : null;

  const idleBody = trigger.profileId !== null ? t('home.dictateHelp', { shortcut }) : t('home.selectProfileFirst');

  return (
    <section className="page home" aria-labelledby="home-title">
      <header className="page-header">
        <p className="kicker">{t('home.kicker')}</p>
        <h1 id="home-title" data-service={service.status}>
          {headerTitle}
        </h1>
        {headerSubtitle && <p className="subtitle">{headerSubtitle}</p>}
        {setupNeeded && (
          <button type="button" className="primary" onClick={() => navigate('compte')}>
            {t('home.connectCta')}
          </button>
        )}
      </header>
      {serviceNotice}

      {showLive && (
        <div className={`live-state state-${state}`} data-state={state}>
          {/* Announces changes of state only: the timer and the level meter stay outside. */}
          <div role="status" aria-live="polite" aria-label={t('home.liveState')}>
            <h2>{t(HOME_STATE_TITLES[state])}</h2>
            {state === 'recording' && (
              <p>{silent ? t('home.state.recording.silent') : t('home.state.recording.body')}</p>
            )}
            {state === 'processing' && <p>{t('home.state.processing.body')}</p>}
            {state === 'error' && (
              <p>{t(home.recordingError || serviceDown ? 'home.state.error.body' : 'home.state.error.unknownBody')}</p>
            )}
            {showResult && result && (
              <div className="last-result">
                {resultText && <p className="result-message">{resultText}</p>}
                {resultBody && <p>{t(resultBody)}</p>}
                <p className="result-at">{t('home.result.at', { time: formatTime(result.at, lang) })}</p>
              </div>
            )}
            {state === 'idle' && <p>{idleBody}</p>}
          </div>
          {state === 'recording' && (
            <>
              <p className="timer">{elapsed ?? '00:00'}</p>
              <div className="level-meter" aria-hidden="true">
                {Array.from({ length: 10 }, (_, i) => {
                  const level = home.levels[home.levels.length - 10 + i] ?? 0;
                  return <span key={i} className="bar" style={{ height: `${barHeight(level) * 100}%` }} />;
                })}
              </div>
            </>
          )}
          {state === 'error' && !home.recordingError && (
            <div className="result-actions">
              <button type="button" onClick={() => navigate('historique')}>
                {t('nav.history')}
              </button>
              <button type="button" onClick={() => live.dismissError()}>
                {t('home.result.dismiss')}
              </button>
            </div>
          )}
          {showResult && result && (
            <>
              <div className="result-actions">
                {result.kind !== 'inserted' && (
                  <button type="button" onClick={() => void live.retry()} disabled={retrying}>
                    {retrying ? t('home.result.retrying') : t('home.result.retry')}
                  </button>
                )}
                <button type="button" onClick={() => live.dismiss()}>
                  {t('home.result.dismiss')}
                </button>
              </div>
              {retryNote && <p className="retry-note">{t(retryNote)}</p>}
            </>
          )}
        </div>
      )}

      {recordingError && (
        <ErrorNoticeView
          notice={recordingError.notice}
          audioSaved={recordingError.audioSaved}
          onOpenHistory={() => navigate('historique')}
          onDismiss={() => live.dismissError()}
        />
      )}

      {(extras.commandsApplied.length > 0 || extras.warnings.length > 0) && (
        <ResultExtrasView extras={extras} onCreateTemplate={onCreateTemplate} />
      )}

      <div className="card primary-profile">
        <ProfileSelect
          label={t('home.primaryProfile')}
          value={trigger.profileId === null ? '' : String(trigger.profileId)}
          profiles={profiles}
          emptyLabel={t('home.primaryProfileEmpty')}
          // A mapped profile missing from the list is named as such, not shown as "no profile".
          unlistedLabel={t(profilesLoaded ? 'configHealth.profileUnavailable' : 'configHealth.profileListUnavailable')}
          disabled={chooseProfile.pending || mapping.saving || !mapping.loaded}
          onChange={(value) => void chooseProfile.run(value)}
        />
        <p className="hint">{t('home.primaryProfileTriggeredBy', { shortcut })}</p>
        <button type="button" className="link" onClick={() => navigate('profils')}>
          {t('home.configureTriggers')}
        </button>
        {chooseProfile.notice && <ErrorNoticeView notice={chooseProfile.notice} onDismiss={chooseProfile.clear} />}
      </div>

      <RemoteDictationCard store={remoteDictation} />

      <div className="home-actions">
        <button type="button" onClick={() => navigate('transcrire')}>
          {t('home.openFileTranscribe')}
        </button>
        <button type="button" disabled={centerBadge.pending} onClick={() => void centerBadge.run()}>
          {t('home.centerBadge')}
        </button>
        {isInShell() && onWindows() && (
          <button type="button" onClick={reloadBadge}>
            {t('home.refreshBadge')}
          </button>
        )}
        {badgeNote && <p className="note">{t(badgeNote)}</p>}
      </div>
      {centerBadge.notice && <ErrorNoticeView notice={centerBadge.notice} onDismiss={centerBadge.clear} />}
    </section>
  );
}

/** A failure's reason in the page's words when the classifier knows it (a reason code never shows bare). */
function shownReason(kind: string, message: string, t: (key: MessageKey) => string): string {
  if (kind !== 'failed') return message;
  const notice = classifyError(message);
  return notice.messageKey && notice.messageKey !== 'errors.unknown' ? t(notice.messageKey) : message;
}

function ResultExtrasView({
  extras,
  onCreateTemplate,
}: {
  extras: ResultExtras;
  onCreateTemplate: (name: string) => void;
}) {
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
