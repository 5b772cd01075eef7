// Text insertion timing and method, for users the back-end lets see them.
import { invoke, type AdvancedSettings } from '../../ipc';
import { useI18n, type MessageKey } from '../../i18n';
import { useConfirm } from '../../app/ConfirmDialog';
import { ADVANCED_DEFAULTS, delayFromText, normalizeAdvanced } from './settingsModel';
import { useSettingsGroup } from './useSettingsGroup';
import { Choice, Field, Group, LastSaved } from './parts';

const DELAYS: { field: 'paste_delay_ms' | 'insert_delay_ms' | 'copy_delay_ms'; label: MessageKey; help: MessageKey }[] =
  [
    { field: 'paste_delay_ms', label: 'settings.advancedPasteDelay', help: 'settings.advancedPasteDelayHelp' },
    { field: 'insert_delay_ms', label: 'settings.advancedInsertDelay', help: 'settings.advancedInsertDelayHelp' },
    { field: 'copy_delay_ms', label: 'settings.advancedCopyDelay', help: 'settings.advancedCopyDelayHelp' },
  ];

const SHORTCUT_LABELS: Record<string, MessageKey> = {
  ctrl_v: 'settings.advancedShortcutCtrlV',
  shift_insert: 'settings.advancedShortcutShiftInsert',
  wm_paste: 'settings.advancedShortcutWmPaste',
};

export function AdvancedGroup() {
  const { t } = useI18n();
  const { confirm } = useConfirm();
  const group = useSettingsGroup<AdvancedSettings>({
    load: () => invoke('get_advanced_settings'),
    save: (settings) => invoke('set_advanced_settings', { settings }),
    normalize: normalizeAdvanced,
    defaults: ADVANCED_DEFAULTS,
    loadFallback: 'Failed to load advanced settings',
    saveFallback: 'Failed to save advanced settings',
  });
  const value = group.value;

  const reset = async () => {
    const ok = await confirm({
      title: t('settings.advancedResetConfirmTitle'),
      body: t('settings.advancedResetConfirmBody'),
    });
    if (ok) await group.saveNow(ADVANCED_DEFAULTS);
  };

  return (
    <Group id="advanced" title={t('settings.advancedTitle')} subtitle={t('settings.advancedSubtitle')} state={group}>
      {DELAYS.map(({ field, label, help }) => (
        <Field key={field} label={t(label)} hint={t(help)}>
          <input
            type="number"
            name={field}
            min={0}
            step={10}
            value={String(value[field])}
            onChange={(e) => group.change({ ...value, [field]: delayFromText(e.target.value) })}
          />
        </Field>
      ))}
      <Field label={t('settings.advancedPasteShortcut')} hint={t('settings.advancedPasteShortcutHelp')}>
        <Choice
          name="paste_shortcut"
          value={value.paste_shortcut}
          options={Object.entries(SHORTCUT_LABELS).map(([shortcut, key]) => [shortcut, t(key)] as const)}
          onChange={(paste_shortcut) => group.change({ ...value, paste_shortcut })}
        />
      </Field>
      <Field label={t('settings.advancedInjectMethod')} hint={t('settings.advancedInjectMethodHelp')}>
        <Choice
          name="inject_method"
          value={value.inject_method}
          options={[
            ['auto', t('settings.advancedInjectMethodAuto')],
            ['clipboard', t('settings.advancedInjectMethodClipboard')],
          ]}
          onChange={(inject_method) => group.change({ ...value, inject_method })}
        />
      </Field>
      <p className="hint">{t('settings.advancedHint')}</p>
      <div className="group-actions">
        <button type="button" name="advanced_reset" onClick={() => void reset()}>
          {t('settings.advancedReset')}
        </button>
      </div>
      <LastSaved at={group.lastSaved} labelKey="settings.advancedLastSaved" />
    </Group>
  );
}
