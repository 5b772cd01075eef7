// History and cloud sync: what is kept on this computer and in the cloud.
import { useState } from 'react';
import { invoke, type HistorySettings, type SyncSettings } from '../../ipc';
import { useI18n } from '../../i18n';
import { useConfirm } from '../../app/ConfirmDialog';
import { classifyError, type ErrorNotice } from '../../app/errors';
import {
  HISTORY_DEFAULTS,
  HISTORY_RETENTION_CHOICES,
  SYNC_DEFAULTS,
  SYNC_RETENTION_PRESETS,
  isSyncPreset,
  normalizeHistory,
  normalizeSync,
  purgeCounts,
  syncRetentionFromText,
} from './settingsModel';
import { useSettingsGroup } from './useSettingsGroup';
import { Field, Group, GroupNotice, LastSaved, Switch } from './parts';

export function HistoryGroup() {
  const { t } = useI18n();
  const { confirm } = useConfirm();
  const group = useSettingsGroup<HistorySettings>({
    load: () => invoke('get_history_settings'),
    save: (settings) => invoke('set_history_settings', { settings }),
    normalize: normalizeHistory,
    defaults: HISTORY_DEFAULTS,
    loadFallback: 'Failed to load history settings',
    saveFallback: 'Failed to save history settings',
  });
  const [actionError, setActionError] = useState<ErrorNotice | null>(null);
  const value = group.value;
  const retentionChoices: number[] = [...HISTORY_RETENTION_CHOICES];
  if (value.retention_days !== null && !retentionChoices.includes(value.retention_days)) {
    retentionChoices.push(value.retention_days);
  }

  const reset = async () => {
    const ok = await confirm({
      title: t('settings.historyResetConfirmTitle'),
      body: t('settings.historyResetConfirmBody'),
    });
    if (ok) await group.saveNow(HISTORY_DEFAULTS);
  };

  const purge = async () => {
    setActionError(null);
    let counts;
    try {
      counts = purgeCounts(await invoke('history_purge_preview'));
    } catch (e) {
      setActionError(classifyError(e));
      return;
    }
    const params = { transcriptions: counts.transcriptions, audio: counts.audio, count: counts.transcriptions };
    const ok = await confirm({
      title: t('settings.purgeConfirmTitle', params),
      body: (
        <>
          <p>{t('settings.purgeConfirmFiles', params)}</p>
          <p>{t('settings.purgeConfirmNote')}</p>
        </>
      ),
      confirmLabel: t('settings.purgeConfirmAction'),
      danger: true,
    });
    if (!ok) return;
    try {
      await invoke('purge_history', { confirmed: true });
    } catch (e) {
      setActionError(classifyError(e));
    }
  };

  return (
    <Group id="history" title={t('settings.historyTitle')} subtitle={t('settings.historySubtitle')} state={group}>
      <Switch
        name="history_enabled"
        label={t('settings.historyEnabled')}
        checked={value.enabled}
        onChange={(enabled) => group.change({ ...value, enabled })}
      />
      <Switch
        name="history_save_audio"
        label={t('settings.historySaveAudio')}
        checked={value.save_audio}
        disabled={!value.enabled}
        onChange={(save_audio) => group.change({ ...value, save_audio })}
      />
      <Field label={t('settings.historyRetention')} hint={t('settings.retentionHint')}>
        <select
          name="history_retention"
          value={value.retention_days === null ? 'none' : String(value.retention_days)}
          onChange={(e) =>
            group.change({ ...value, retention_days: e.target.value === 'none' ? null : Number(e.target.value) })
          }
        >
          <option value="none">{t('settings.retentionNone')}</option>
          {retentionChoices.map((days) => (
            <option key={days} value={String(days)}>
              {t('settings.retentionDays', { days })}
            </option>
          ))}
        </select>
      </Field>
      <div className="group-actions">
        <button type="button" name="history_reset" onClick={() => void reset()}>
          {t('settings.historyReset')}
        </button>
        <button type="button" name="history_purge" onClick={() => void purge()}>
          {t('settings.purgeNow')}
        </button>
      </div>
      <GroupNotice notice={actionError} onDismiss={() => setActionError(null)} />
      <LastSaved at={group.lastSaved} labelKey="settings.historyLastSaved" />
    </Group>
  );
}

type SyncOffChoice = 'cancel' | 'local' | 'purge';

export function SyncGroup() {
  const { t } = useI18n();
  const { confirm, request } = useConfirm();
  const group = useSettingsGroup<SyncSettings>({
    load: () => invoke('get_sync_settings'),
    save: (settings) => invoke('set_sync_settings', { settings }),
    normalize: normalizeSync,
    defaults: SYNC_DEFAULTS,
    loadFallback: 'Failed to load sync settings',
    saveFallback: 'Failed to save sync settings',
  });
  const [customChosen, setCustomChosen] = useState(false);
  const [customText, setCustomText] = useState<string | null>(null);
  const [actionError, setActionError] = useState<ErrorNotice | null>(null);
  const value = group.value;
  const custom = customChosen || !isSyncPreset(value.retention_days);

  const turnOff = async () => {
    const sure = await confirm({
      title: t('settings.syncDisableConfirmTitle'),
      body: t('settings.syncDisableConfirmBody'),
    });
    if (!sure) return;
    const choice = await request<SyncOffChoice>({
      title: t('settings.syncDisablePurgeTitle'),
      body: t('settings.syncDisablePurgeBody'),
      cancelValue: 'cancel',
      actions: [
        { label: t('instructions.cancel'), value: 'cancel' },
        { label: t('settings.syncDisableLocalOnly'), value: 'local' },
        { label: t('settings.syncDisablePurgeCloud'), value: 'purge', danger: true },
      ],
    });
    if (choice === 'cancel') return;
    if (choice === 'purge') {
      try {
        await invoke('sync_purge_all');
      } catch (e) {
        // The cloud copy is still there: sync stays on.
        setActionError({ ...classifyError(e), messageKey: 'settings.syncDisablePurgeError', message: null });
        return;
      }
    }
    setActionError(null);
    await group.saveNow({ ...value, enabled: false });
  };

  const onEnabled = (enabled: boolean) => {
    if (enabled) void group.saveNow({ ...value, enabled: true });
    else void turnOff();
  };

  const onPreset = (choice: string) => {
    if (choice === 'custom') {
      setCustomChosen(true);
      return;
    }
    setCustomChosen(false);
    setCustomText(null);
    group.change({ ...value, retention_days: Number(choice) });
  };

  const onCustom = (text: string) => {
    setCustomText(text);
    const days = syncRetentionFromText(text);
    if (days !== null) group.change({ ...value, retention_days: days });
  };

  const reset = () => {
    setCustomChosen(false);
    setCustomText(null);
    void group.saveNow(SYNC_DEFAULTS);
  };

  return (
    <Group id="sync" title={t('settings.syncTitle')} subtitle={t('settings.syncSubtitle')} state={group}>
      <Switch name="sync_enabled" label={t('settings.syncEnabled')} checked={value.enabled} onChange={onEnabled} />
      <Field label={t('settings.syncRetention')}>
        <select
          name="sync_retention"
          value={custom ? 'custom' : String(value.retention_days)}
          onChange={(e) => onPreset(e.target.value)}
        >
          {SYNC_RETENTION_PRESETS.map((days) => (
            <option key={days} value={String(days)}>
              {t('settings.syncRetentionDays', { days })}
            </option>
          ))}
          <option value="custom">{t('settings.syncRetentionCustom')}</option>
        </select>
      </Field>
      {custom && (
        <Field label={t('settings.syncRetentionCustom')} hint={t('settings.syncRetentionHint')}>
          <input
            type="number"
            name="sync_retention_custom"
            min={1}
            max={30}
            step={1}
            value={customText ?? String(value.retention_days)}
            onChange={(e) => onCustom(e.target.value)}
            onBlur={() => setCustomText(null)}
          />
        </Field>
      )}
      <div className="group-actions">
        <button type="button" name="sync_reset" onClick={reset}>
          {t('settings.syncReset')}
        </button>
      </div>
      <GroupNotice notice={actionError} onDismiss={() => setActionError(null)} />
      <LastSaved at={group.lastSaved} labelKey="settings.syncLastSaved" />
    </Group>
  );
}
