// Small pieces shared by the Preferences groups.
import type { ReactNode } from 'react';
import { useI18n, type MessageKey } from '../../i18n';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { formatDay, formatTime } from '../../app/dates';
import type { ErrorNotice } from '../../app/errors';

export function LastSaved({ at, labelKey }: { at: number | null; labelKey: MessageKey }) {
  const { t, lang } = useI18n();
  if (at === null) return null;
  return <p className="hint last-saved">{t(labelKey, { date: formatDay(at, lang), time: formatTime(at, lang) })}</p>;
}

export function GroupNotice({ notice, onDismiss }: { notice: ErrorNotice | null; onDismiss: () => void }) {
  return notice ? <ErrorNoticeView notice={notice} onDismiss={onDismiss} /> : null;
}

/** What a group shows of its settings' state: whether they loaded, and the last failure. */
export interface GroupState {
  loaded: boolean;
  error: ErrorNotice | null;
  retry(): void;
  dismissError(): void;
}

/** The id of a group's heading: a group with a single control lets its title name that control. */
export const groupHeadingId = (id: string) => `settings-${id}`;

export function Group({
  id,
  title,
  subtitle,
  loaded,
  state,
  children,
}: {
  id: string;
  title: string;
  subtitle?: string;
  /** Whether the back-end's values are shown yet (page defaults until then). */
  loaded?: boolean;
  /**
   * A group read from the back-end: its failure notice, and its controls disabled until its values
   * arrived (a failed load offers a retry, never the page's defaults to edit).
   */
  state?: GroupState;
  children: ReactNode;
}) {
  const isLoaded = state ? state.loaded : loaded;
  return (
    <section className="settings-group" aria-labelledby={groupHeadingId(id)} data-group={id} data-loaded={isLoaded}>
      <h2 id={groupHeadingId(id)}>{title}</h2>
      {subtitle && <p className="hint">{subtitle}</p>}
      {state?.error && (
        <ErrorNoticeView
          notice={state.error}
          onRetry={state.loaded ? undefined : state.retry}
          onDismiss={state.loaded ? state.dismissError : undefined}
        />
      )}
      {state ? (
        <fieldset className="group-fields" disabled={!state.loaded}>
          {children}
        </fieldset>
      ) : (
        children
      )}
    </section>
  );
}

export function Switch({
  label,
  checked,
  disabled,
  onChange,
  name,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  name: string;
}) {
  return (
    <label className="field switch">
      <input
        type="checkbox"
        name={name}
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>{label}</span>
    </label>
  );
}

/** One labelled row of a group: the label over its control, the help under it. */
export function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="field">
      <span>{label}</span>
      {children}
      {hint && <span className="hint">{hint}</span>}
    </label>
  );
}

/** A choice among fixed options, each a value and its text. */
export function Choice({
  name,
  value,
  options,
  onChange,
}: {
  name: string;
  value: string;
  options: readonly (readonly [value: string, label: string])[];
  onChange: (value: string) => void;
}) {
  return (
    <select name={name} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map(([option, label]) => (
        <option key={option} value={option}>
          {label}
        </option>
      ))}
    </select>
  );
}
