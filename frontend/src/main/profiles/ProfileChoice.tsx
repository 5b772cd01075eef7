// The choice of profile for one trigger, as the profiles page and the setup assistant offer it.
import { forwardRef } from 'react';
import './profiles.css';
import type { ServiceProfile } from '../../ipc';
import { useI18n } from '../../i18n';
import { profileName } from '../../app/profiles';
import type { TriggerMappings, TriggerMappingsStore } from '../../app/triggerMappings';
import {
  DOUBLE_TAP_KEYS,
  SPEECHMIKE_BUTTONS,
  triggerLabelKey,
  type Trigger,
  type TriggerKind,
} from '../../app/triggers';

interface Props {
  trigger: Pick<Trigger, 'kind' | 'key'>;
  /** The mapped profile id as text, "" for none. */
  value: string;
  profiles: readonly ServiceProfile[];
  profilesLoaded: boolean;
  disabled: boolean;
  primary?: boolean;
  showCode?: boolean;
  emptyLabel?: string;
  onChange: (profileId: string) => void;
}

/** Whether a mapped profile is missing from the loaded list: a configuration issue to repair. */
export function isUnavailable(value: string, profiles: readonly ServiceProfile[], profilesLoaded: boolean): boolean {
  return profilesLoaded && value !== '' && !profiles.some((p) => String(p.id) === value);
}

export const ProfileChoice = forwardRef<HTMLSelectElement, Props>(function ProfileChoice(
  { trigger, value, profiles, profilesLoaded, disabled, primary, showCode, emptyLabel, onChange },
  ref,
) {
  const { t } = useI18n();
  const unavailable = isUnavailable(value, profiles, profilesLoaded);
  const listMissing = !profilesLoaded && value !== '';
  const id = `trigger-${trigger.kind}-${trigger.key}`;
  const hintId = `${id}-hint`;
  const hint = unavailable
    ? t('configHealth.profileUnavailableHint')
    : listMissing
      ? t('configHealth.profileListUnavailableHint')
      : null;
  return (
    <div
      className={unavailable ? 'field trigger-choice config-issue' : 'field trigger-choice'}
      data-trigger={trigger.key}
    >
      <label htmlFor={id}>
        {t(triggerLabelKey(trigger))}
        {showCode && <code className="trigger-code"> {trigger.key}</code>}
        {primary && <span className="primary-badge"> {t('triggers.primaryTriggerBadge')}</span>}
      </label>
      <select
        id={id}
        ref={ref}
        value={value}
        disabled={disabled || !profilesLoaded}
        aria-invalid={unavailable || undefined}
        aria-describedby={hint ? hintId : undefined}
        data-issue={unavailable || undefined}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="">{emptyLabel ?? t('triggers.noProfile')}</option>
        {unavailable && <option value={value}>{t('configHealth.profileUnavailable')}</option>}
        {listMissing && <option value={value}>{t('configHealth.profileListUnavailable')}</option>}
        {profiles.map((p) => (
          <option key={p.id} value={String(p.id)}>
            {profileName(p, t)}
          </option>
        ))}
      </select>
      {hint && (
        <p id={hintId} className="hint">
          {hint}
        </p>
      )}
    </div>
  );
});

interface ListProps {
  kind: TriggerKind;
  state: TriggerMappings;
  mappings: TriggerMappingsStore;
  profiles: readonly ServiceProfile[];
  profilesLoaded: boolean;
  disabled: boolean;
  primary?: Pick<Trigger, 'kind' | 'key'> | null;
  emptyLabel?: string;
}

/** One choice per double-tap key, or per SpeechMike button (with its code), in display order. */
export function TriggerChoices({ kind, state, mappings, primary, ...rest }: ListProps) {
  const keys = kind === 'double_tap' ? DOUBLE_TAP_KEYS : SPEECHMIKE_BUTTONS;
  const map = kind === 'double_tap' ? state.doubleTapMap : state.speechmikeMap;
  return (
    <div className="trigger-grid">
      {keys.map((key) => (
        <ProfileChoice
          key={key}
          {...rest}
          trigger={{ kind, key }}
          value={map[key] ?? ''}
          primary={primary?.kind === kind && primary.key === key}
          showCode={kind === 'speechmike'}
          onChange={(id) => mappings.setProfile({ kind, key }, id)}
        />
      ))}
    </div>
  );
}
