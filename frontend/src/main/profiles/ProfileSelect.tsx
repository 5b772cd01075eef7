// A choice of one of the service's profiles or none, as the home page and the file transcription offer it.
import type { ServiceProfile } from '../../ipc';
import { useI18n } from '../../i18n';
import { profileName } from '../../app/profiles';

interface Props {
  label: string;
  /** The chosen profile's id as text, "" for none. */
  value: string;
  profiles: readonly ServiceProfile[];
  /** The text of the "" choice. */
  emptyLabel: string;
  /** Names a chosen profile the list does not hold (kept as chosen, never silently replaced). */
  unlistedLabel?: string;
  disabled?: boolean;
  onChange: (value: string) => void;
}

export function ProfileSelect({ label, value, profiles, emptyLabel, unlistedLabel, disabled, onChange }: Props) {
  const { t } = useI18n();
  const unlisted = unlistedLabel !== undefined && value !== '' && !profiles.some((p) => String(p.id) === value);
  return (
    <label>
      <span>{label}</span>
      <select value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
        <option value="">{emptyLabel}</option>
        {unlisted && <option value={value}>{unlistedLabel}</option>}
        {profiles.map((p) => (
          <option key={p.id} value={p.id}>
            {profileName(p, t)}
          </option>
        ))}
      </select>
    </label>
  );
}
