// A day typed as the interface language writes it (the browser's own date field writes the
// browser's format whatever the page's language); the filter keeps "YYYY-MM-DD".
import { useId, useState } from 'react';
import { formatLocal, parseDay } from '../../app/dates';
import { useI18n } from '../../i18n';

interface Props {
  label: string;
  /** "YYYY-MM-DD" or empty. */
  value: string;
  onChange: (value: string) => void;
}

const shown = (value: string, lang: string) => (value === '' ? '' : formatLocal(value, lang));

// What the user typed, for the filter's day and the language it was typed in: once either changes
// (a chip, the reset, another language), the field shows the filter's day again.
interface Draft {
  text: string;
  value: string;
  lang: string;
  /** Said once the user leaves the field, not while a day is half typed. */
  invalid: boolean;
}

export function DayField({ label, value, onChange }: Props) {
  const { t, lang } = useI18n();
  const [draft, setDraft] = useState<Draft | null>(null);
  const errorId = useId();
  const current = draft && draft.value === value && draft.lang === lang ? draft : null;
  const text = current ? current.text : shown(value, lang);
  const invalid = current?.invalid ?? false;

  const change = (next: string) => {
    const day = next.trim() === '' ? '' : parseDay(next, lang);
    setDraft({ text: next, value: day ?? value, lang, invalid: false });
    if (day !== null && day !== value) onChange(day);
  };

  const settle = () => {
    if (!current || current.text.trim() === '') return;
    // A day is shown as the language writes it; anything else stays, marked.
    if (parseDay(current.text, lang) === null) setDraft({ ...current, invalid: true });
    else setDraft(null);
  };

  // The error goes under both days (the filter bar's row of days puts it there), so they stay aligned.
  return (
    <>
      <label className="history-date-field">
        <span>{label}</span>
        <input
          type="text"
          inputMode="numeric"
          autoComplete="off"
          size={10}
          value={text}
          placeholder={t('format.datePattern')}
          aria-invalid={invalid || undefined}
          aria-describedby={invalid ? errorId : undefined}
          onChange={(e) => change(e.target.value)}
          onBlur={settle}
          onKeyDown={(e) => {
            if (e.key === 'Enter') settle();
          }}
        />
      </label>
      {invalid && (
        <span id={errorId} className="error-message" role="alert">
          {t('history.dateInvalid', { pattern: t('format.datePattern') })}
        </span>
      )}
    </>
  );
}
