// The Preferences section: everyday settings first, the technical ones folded below.
import { useEffect, useState } from 'react';
import { invoke, isInShell } from '../../ipc';
import { useI18n } from '../../i18n';
import { LanguagePicker } from '../LanguagePicker';
import { AdvancedGroup } from './AdvancedGroup';
import { ConnectionGroup } from './ConnectionGroup';
import { HistoryGroup, SyncGroup } from './HistoryGroups';
import { MicrophoneGroup } from './MicrophoneGroup';
import { createInstanceStore, type InstanceStore } from './serviceInstances';
import type { MicAdviceStore } from './micAdvice';
import { Group, groupHeadingId } from './parts';
import { RecordingGroup, StartupGroup } from './WindowAndRecording';
import './preferences.css';

/** The back-end shows the insertion settings only when started to do so; a failure hides them. */
function useAdvancedEnabled(): boolean {
  const [enabled, setEnabled] = useState(false);
  useEffect(() => {
    if (!isInShell()) return;
    invoke('is_advanced_settings_enabled')
      .then((answer) => setEnabled(answer === true))
      .catch(() => setEnabled(false));
  }, []);
  return enabled;
}

interface Props {
  micAdvice: MicAdviceStore;
  /** For tests: the instance list with its own fetch and clock. */
  createInstances?: () => InstanceStore;
}

export function PreferencesPage({ micAdvice, createInstances = createInstanceStore }: Props) {
  const { t } = useI18n();
  const advancedEnabled = useAdvancedEnabled();
  const [instances] = useState(createInstances);
  useEffect(() => instances.start(), [instances]);

  return (
    <div className="preferences">
      <section className="settings-block" aria-labelledby="settings-daily">
        <h2 id="settings-daily">{t('settings.dailyTitle')}</h2>
        <p className="hint">{t('settings.dailySubtitle')}</p>
        <Group id="language" title={t('settings.language')}>
          <LanguagePicker labelledBy={groupHeadingId('language')} />
        </Group>
        <MicrophoneGroup advice={micAdvice} />
        <StartupGroup />
        <RecordingGroup />
        <HistoryGroup />
        <SyncGroup />
      </section>
      <details className="settings-block technical">
        <summary>{t('settings.technicalTitle')}</summary>
        <p className="hint">{t('settings.technicalSubtitle')}</p>
        {advancedEnabled && <AdvancedGroup />}
        <ConnectionGroup instances={instances} />
      </details>
    </div>
  );
}
