// The first-time setup assistant: sign in, map the shortcuts, try a dictation.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { invoke, isInShell, type ServiceProfile } from '../../ipc';
import { useI18n, type MessageKey } from '../../i18n';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { ModalFrame } from '../../app/ModalFrame';
import { useBackendEvent } from '../../app/hooks';
import { finalTextOf } from '../../app/transcriptionText';
import { useTriggerMappings, wireMaps, type TriggerMappingsStore } from '../../app/triggerMappings';
import { DOUBLE_TAP_KEYS, SPEECHMIKE_BUTTONS, primaryTrigger, triggerLabelKey } from '../../app/triggers';
import { useRecordingState } from '../../app/recordingState';
import { markSetupCompleted } from '../../app/setupRecord';
import { SignInForm } from '../account/SignInForm';
import { Switch } from '../preferences/parts';
import { TriggerChoices } from '../profiles/ProfileChoice';
import { createDoubleRelease, toggleIfUntouched } from './trialShortcut';

export type SetupStep = 'connection' | 'mappings' | 'trial';
const STEPS: SetupStep[] = ['connection', 'mappings', 'trial'];
export const TRIAL_MIN_CHARS = 8;

// What the trial step says while a dictation runs: the field stays empty until its text arrives.
const TRIAL_STATES: Record<string, { title: MessageKey; body: MessageKey }> = {
  recording: { title: 'home.state.recording.title', body: 'home.state.recording.body' },
  processing: { title: 'home.state.processing.title', body: 'home.state.processing.body' },
};

interface Props {
  initialStep: SetupStep;
  recordKey: string;
  mappings: TriggerMappingsStore;
  profiles: ServiceProfile[];
  profilesLoaded: boolean;
  onReloadProfiles: () => Promise<unknown>;
  speechmikeConnected: boolean | null;
  onClose: () => void;
  onFinished: () => void;
}

/** Writes launch at login only when it differs from what is stored; failures are left alone. */
async function applyLaunchAtLogin(wanted: boolean): Promise<void> {
  if (!isInShell()) return;
  try {
    const settings = await invoke('get_startup_settings');
    if (settings.launch_at_login !== wanted)
      await invoke('set_startup_settings', { settings: { ...settings, launch_at_login: wanted } });
  } catch {
    /* the user can still set it in Preferences */
  }
}

export function SetupAssistant(props: Props) {
  const {
    initialStep,
    recordKey,
    mappings,
    profiles,
    profilesLoaded,
    onReloadProfiles,
    speechmikeConnected,
    onClose,
    onFinished,
  } = props;
  const { t } = useI18n();
  const state = useTriggerMappings(mappings);
  const recording = useRecordingState();
  const [step, setStep] = useState<SetupStep>(initialStep);
  const [hasCredential, setHasCredential] = useState(initialStep !== 'connection');
  const [launchAtLogin, setLaunchAtLogin] = useState(true);
  const [trialText, setTrialText] = useState('');
  const [note, setNote] = useState<MessageKey | null>(null);
  const [notice, setNotice] = useState<ErrorNotice | null>(null);
  const [busy, setBusy] = useState(false);
  const trialRef = useRef<HTMLTextAreaElement>(null);
  const [doubleRelease] = useState(() => createDoubleRelease());

  useEffect(() => {
    if (step === 'trial') trialRef.current?.focus();
  }, [step]);

  useBackendEvent('transcription_result', (payload) => {
    if (step !== 'trial') return;
    const text = finalTextOf(payload);
    if (text !== null && text.trim() !== '') setTrialText(text);
  });

  const speechmikeShown = speechmikeConnected === true;
  const mapped =
    DOUBLE_TAP_KEYS.some((k) => state.doubleTapMap[k]) ||
    (speechmikeShown && SPEECHMIKE_BUTTONS.some((k) => state.speechmikeMap[k]));
  const nextEnabled =
    step === 'connection' ? hasCredential : step === 'mappings' ? mapped && profilesLoaded && !busy : false;

  const saveMaps = async (): Promise<boolean> => {
    setBusy(true);
    setNote(null);
    try {
      await mappings.saveNow();
      return true;
    } catch {
      setNote('setupAssistant.mappings.saveError');
      return false;
    } finally {
      setBusy(false);
    }
  };

  const next = async () => {
    if (step === 'connection') setStep('mappings');
    else if (step === 'mappings' && (await saveMaps())) setStep('trial');
  };
  const back = () => {
    setNote(null);
    const index = STEPS.indexOf(step);
    if (index === 0) onClose();
    else setStep(STEPS[index - 1]);
  };
  const finish = async () => {
    if (!(await saveMaps())) return;
    await applyLaunchAtLogin(launchAtLogin);
    markSetupCompleted(recordKey, new Date());
    onFinished();
  };

  const onTrialKeyUp = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const key = doubleRelease(event.key);
    if (!key) return;
    const profileId = wireMaps(state).double_tap[key];
    if (typeof profileId !== 'number') return;
    toggleIfUntouched(profileId).catch((error) => setNotice(classifyError(error)));
  };

  const firstStep = step === STEPS[0];
  const choices = {
    state,
    mappings,
    profiles,
    profilesLoaded,
    disabled: busy,
    emptyLabel: t('setupAssistant.profile.empty'),
  };

  return (
    <ModalFrame className="setup-assistant" labelledBy="setup-title" onClose={onClose} data-step={step}>
      <p className="kicker">{t('setupAssistant.pill')}</p>
      <h2 id="setup-title">{t('setupAssistant.title')}</h2>
      <p className="hint">{t('setupAssistant.subtitle')}</p>
      <ol className="setup-steps">
        {STEPS.map((s) => (
          <li key={s} aria-current={s === step ? 'step' : undefined}>
            {t(`setupAssistant.steps.${s}` as MessageKey)}
          </li>
        ))}
      </ol>

      {step === 'connection' && (
        <div className="setup-step">
          <p>{t('setupAssistant.connection.help')}</p>
          {hasCredential ? (
            <p role="status">{t('setupAssistant.connection.success')}</p>
          ) : (
            <SignInForm
              onSignedIn={() => {
                setHasCredential(true);
                void onReloadProfiles()
                  .catch(() => {})
                  .then(() => setStep('mappings'));
              }}
            />
          )}
        </div>
      )}

      {step === 'mappings' && (
        <div className="setup-step">
          <p>
            {t(
              speechmikeShown
                ? 'setupAssistant.mappings.helpWithSpeechmike'
                : 'setupAssistant.mappings.helpKeyboardOnly',
            )}
          </p>
          <p className="hint">{t('setupAssistant.mappings.keyboardHint')}</p>
          <TriggerChoices kind="double_tap" {...choices} />
          {speechmikeShown && (
            <>
              <p className="hint">{t('setupAssistant.mappings.speechmikeHint')}</p>
              <TriggerChoices kind="speechmike" {...choices} />
            </>
          )}
          {!mapped && <p className="hint">{t('setupAssistant.mappings.required')}</p>}
          <Switch
            name="launchAtLogin"
            label={t('settings.launchAtLogin')}
            checked={launchAtLogin}
            onChange={setLaunchAtLogin}
          />
          <p className="hint">{t('setupAssistant.launchAtLoginHint')}</p>
        </div>
      )}

      {step === 'trial' && (
        <div className="setup-step">
          <p>{t('setupAssistant.trial.help', { shortcut: t(triggerLabelKey(primaryTrigger(wireMaps(state)))) })}</p>
          <p className="trial-state" role="status" data-state={recording}>
            {TRIAL_STATES[recording] && (
              <>
                <strong>{t(TRIAL_STATES[recording].title)}</strong> {t(TRIAL_STATES[recording].body)}
              </>
            )}
          </p>
          <label className="field">
            <span>{t('setupAssistant.trial.label')}</span>
            <textarea
              ref={trialRef}
              name="trial"
              rows={4}
              value={trialText}
              placeholder={t('setupAssistant.trial.placeholder')}
              onChange={(e) => setTrialText(e.target.value)}
              onKeyUp={onTrialKeyUp}
            />
          </label>
          {trialText.trim().length < TRIAL_MIN_CHARS && <p className="hint">{t('setupAssistant.trial.required')}</p>}
        </div>
      )}

      {note && (
        <p className="save-error" role="alert">
          {t(note)}
        </p>
      )}
      {notice && <ErrorNoticeView notice={notice} onDismiss={() => setNotice(null)} />}

      <div className="dialog-actions">
        <button type="button" onClick={back}>
          {firstStep ? t('setupAssistant.later') : t('setupAssistant.back')}
        </button>
        {step === 'trial' ? (
          <button
            type="button"
            onClick={() => void finish()}
            disabled={busy || trialText.trim().length < TRIAL_MIN_CHARS}
          >
            {t('setupAssistant.finish')}
          </button>
        ) : (
          <button type="button" onClick={() => void next()} disabled={!nextEnabled}>
            {t('setupAssistant.next')}
          </button>
        )}
      </div>
    </ModalFrame>
  );
}
