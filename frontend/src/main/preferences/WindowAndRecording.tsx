// Window and start-up behaviour, and the recording format and length.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, type RecordingSettings, type StartupSettings } from '../../ipc';
import { useI18n } from '../../i18n';
import { useBackendEvent, useLatest } from '../../app/hooks';
import {
  RECORDING_DEFAULTS,
  STARTUP_DEFAULTS,
  normalizeBadgeVisibility,
  normalizeRecording,
  normalizeStartup,
  readMaxDuration,
  secondsToMinutesText,
} from './settingsModel';
import { SAVE_DELAY_MS, useSettingsGroup } from './useSettingsGroup';
import { Choice, Field, Group, Switch } from './parts';

export function StartupGroup() {
  const { t } = useI18n();
  const group = useSettingsGroup<StartupSettings>({
    load: () => invoke('get_startup_settings'),
    save: (settings) => invoke('set_startup_settings', { settings }),
    normalize: normalizeStartup,
    defaults: STARTUP_DEFAULTS,
    loadFallback: 'Failed to load startup settings',
    saveFallback: 'Failed to save startup settings',
  });
  const value = group.value;
  // The badge can change its own visibility; the page follows what the back-end announces.
  useBackendEvent('window_prefs_changed', (payload) => {
    if (payload) group.adopt({ ...group.value, badge_visibility: normalizeBadgeVisibility(payload.badge_visibility) });
  });

  return (
    <Group id="startup" title={t('settings.windowTitle')} subtitle={t('settings.windowSubtitle')} state={group}>
      <Switch
        name="launch_at_login"
        label={t('settings.launchAtLogin')}
        checked={value.launch_at_login}
        onChange={(launch_at_login) => group.change({ ...value, launch_at_login })}
      />
      <Switch
        name="minimize_to_tray_on_launch"
        label={t('settings.startupMinimizeToTray')}
        checked={value.minimize_to_tray_on_launch}
        onChange={(minimize_to_tray_on_launch) => group.change({ ...value, minimize_to_tray_on_launch })}
      />
      <Field label={t('settings.closeBehavior')}>
        <Choice
          name="close_behavior"
          value={value.close_to_tray ? 'tray' : 'quit'}
          options={[
            ['tray', t('settings.closeBehaviorTray')],
            ['quit', t('settings.closeBehaviorQuit')],
          ]}
          onChange={(choice) => group.change({ ...value, close_to_tray: choice === 'tray' })}
        />
      </Field>
      <Field label={t('settings.badgeVisibility')}>
        <Choice
          name="badge_visibility"
          value={value.badge_visibility}
          options={[
            ['always', t('settings.badgeVisibilityAlways')],
            ['dictation', t('settings.badgeVisibilityDictation')],
          ]}
          onChange={(badge_visibility) => group.change({ ...value, badge_visibility })}
        />
      </Field>
    </Group>
  );
}

export function RecordingGroup() {
  const { t } = useI18n();
  const group = useSettingsGroup<RecordingSettings>({
    load: () => invoke('get_recording_settings'),
    save: (settings) => invoke('set_recording_settings', { settings }),
    normalize: normalizeRecording,
    defaults: RECORDING_DEFAULTS,
    loadFallback: 'Failed to load recording settings',
    saveFallback: 'Failed to save recording settings',
  });
  const value = group.value;
  const valueRef = useLatest(value);
  // What the user is typing, until it is read; null shows the stored duration.
  const [draft, setDraft] = useState<string | null>(null);
  const [durationProblem, setDurationProblem] = useState<'invalid' | 'readAsMax' | null>(null);
  const pending = useRef<{ text: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const saveNow = group.saveNow;

  const readDuration = useCallback(() => {
    const typed = pending.current;
    if (!typed) return;
    clearTimeout(typed.timer);
    pending.current = null;
    const read = readMaxDuration(typed.text);
    if ('problem' in read) {
      setDurationProblem(read.problem);
      return;
    }
    setDurationProblem(null);
    setDraft(null);
    void saveNow({ ...valueRef.current, max_recording_seconds: read.seconds });
  }, [saveNow, valueRef]);

  // Leaving the page reads what was typed rather than dropping it.
  useEffect(() => readDuration, [readDuration]);

  const onDuration = (text: string) => {
    setDraft(text);
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = { text, timer: setTimeout(readDuration, SAVE_DELAY_MS) };
  };

  return (
    <Group id="recording" title={t('settings.recordingTitle')} state={group}>
      <Field label={t('settings.recordingFormat')} hint={t('settings.recordingFormatHint')}>
        <Choice
          name="audio_format"
          value={value.audio_format}
          options={[
            ['ogg', t('settings.recordingFormatOgg')],
            ['mp3', t('settings.recordingFormatMp3')],
          ]}
          onChange={(audio_format) => void group.saveNow({ ...value, audio_format })}
        />
      </Field>
      <Field label={t('settings.recordingMaxDuration')}>
        {/* Text rather than a number input: a decimal comma ("1,5") must reach the reader. */}
        <input
          type="text"
          inputMode="decimal"
          name="max_recording_minutes"
          value={draft ?? secondsToMinutesText(value.max_recording_seconds)}
          aria-invalid={durationProblem !== null}
          onChange={(e) => onDuration(e.target.value)}
        />
        <span className="hint">{t('settings.recordingMaxDurationHint')}</span>
        {durationProblem && (
          <span className="field-error" role="alert">
            {t(
              durationProblem === 'invalid'
                ? 'settings.recordingMaxDurationInvalid'
                : 'settings.recordingMaxDurationReadAsMax',
            )}
          </span>
        )}
      </Field>
    </Group>
  );
}
