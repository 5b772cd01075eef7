// The microphone choice, and advice when the last recordings were too quiet or distorted.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { invoke, isInShell } from '../../ipc';
import { useI18n, type MessageKey } from '../../i18n';
import type { ErrorNotice } from '../../app/errors';
import type { MicAdviceStore, MicProblem } from './micAdvice';
import { useLatest } from '../../app/hooks';
import { failureNotice } from './useSettingsGroup';
import { Group, GroupNotice, groupHeadingId } from './parts';

const SYSTEM_DEFAULT = '';

const ADVICE: Record<MicProblem, { title: MessageKey; steps: MessageKey[] }> = {
  low: {
    title: 'settings.micAdvice.low.title',
    steps: ['settings.micAdvice.low.step1', 'settings.micAdvice.low.step2', 'settings.micAdvice.low.step3'],
  },
  clipping: {
    title: 'settings.micAdvice.clipping.title',
    steps: ['settings.micAdvice.clipping.step1', 'settings.micAdvice.clipping.step2'],
  },
};

/** The device list with the selected device first when the system no longer lists it. */
export function deviceChoices(devices: unknown, selected: string | null): string[] {
  const names = Array.isArray(devices) ? devices.filter((d): d is string => typeof d === 'string') : [];
  return selected !== null && !names.includes(selected) ? [selected, ...names] : names;
}

export function MicAdvice({ store }: { store: MicAdviceStore }) {
  const { t } = useI18n();
  const problem = useSyncExternalStore(store.subscribe, store.get, store.get);
  if (!problem) return null;
  const advice = ADVICE[problem];
  return (
    <div className="notice mic-advice" role="status" data-problem={problem}>
      <p className="notice-title">{t(advice.title)}</p>
      <p>{t('settings.micAdvice.intro')}</p>
      <ol>
        {advice.steps.map((step) => (
          <li key={step}>{t(step)}</li>
        ))}
      </ol>
      <button type="button" onClick={store.dismiss}>
        {t('home.result.dismiss')}
      </button>
    </div>
  );
}

export function MicrophoneGroup({ advice }: { advice: MicAdviceStore }) {
  const { t } = useI18n();
  const [devices, setDevices] = useState<string[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const tRef = useLatest(t);

  // A promise chain rather than an async body: the state changes only when the answers arrive.
  const load = useCallback(() => {
    if (!isInShell()) return Promise.resolve();
    return Promise.all([invoke('list_audio_input_devices'), invoke('get_audio_input_device')]).then(
      ([list, current]) => {
        const device = typeof current === 'string' && current !== '' ? current : null;
        setSelected(device);
        setDevices(deviceChoices(list, device));
        setError(null);
      },
      (e: unknown) => setError(failureNotice(e, tRef.current('settings.microphoneErrorLoad'))),
    );
  }, [tRef]);

  useEffect(() => {
    void load();
  }, [load]);

  const choose = async (value: string) => {
    const device = value === SYSTEM_DEFAULT ? null : value;
    setSelected(device);
    try {
      await invoke('set_audio_input_device', { device });
      setError(null);
    } catch (e) {
      setError(failureNotice(e, t('settings.microphoneErrorSave')));
    }
  };

  return (
    <Group id="microphone" title={t('settings.microphone')}>
      <MicAdvice store={advice} />
      <GroupNotice notice={error} onDismiss={() => setError(null)} />
      <div className="field-row">
        {/* The group's title names its one choice. */}
        <div className="field">
          <select
            name="microphone"
            aria-labelledby={groupHeadingId('microphone')}
            value={selected ?? SYSTEM_DEFAULT}
            onChange={(e) => void choose(e.target.value)}
          >
            <option value={SYSTEM_DEFAULT}>{t('settings.microphoneSystem')}</option>
            {deviceChoices(devices, selected).map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </div>
        <button type="button" name="microphone_refresh" onClick={() => void load()}>
          {t('settings.microphoneRefresh')}
        </button>
      </div>
    </Group>
  );
}
