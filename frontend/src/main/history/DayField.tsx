// A day typed as the interface language writes it (the browser's own date field writes the
// browser's format whatever the page's language); the filter keeps "YYYY-MM-DD".
import { useEffect, useId, useState } from 'react';
import { formatLocal, parseDay } from '../../app/dates';
import { useI18n } from '../../i18n';

interface Props {
  label: string;
  /** "YYYY-MM-DD" or empty. */
  value: string;
  onChange: (value: string) => void;
}

const shown = (value: string, lang: string) => (value === '' ? '' : formatLocal(value, lang));

export function DayField({ label, value, onChange }: Props) {
  const { t, lang } = useI18n();
  const [text, setText] = useState(() => shown(value, lang));
  // Said once the user leaves the field, not while a day is half typed.
  const [invalid, setInvalid] = useState(false);
  const errorId = useId();

  // The filter changed elsewhere (a chip, the reset) or the language did: show the filter's day.
  useEffect(() => {
    setText((typed) => (parseDay(typed, lang) === value ? typed : shown(value, lang)));
    setInvalid(false);
  }, [value, lang]);

  const change = (next: string) => {
    setText(next);
    if (next.trim() === '') {
      setInvalid(false);
      if (value !== '') onChange('');
      return;
    }
    const day = parseDay(next, lang);
    if (day === null) return;
    setInvalid(false);
    if (day !== value) onChange(day);
  };

  const settle = () => {
    if (text.trim() === '') return;
    const day = parseDay(text, lang);
    if (day === null) setInvalid(true);
    else setText(shown(day, lang));
  };

  return (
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
      {invalid && (
        <span id={errorId} className="error-message" role="alert">
          {t('history.dateInvalid', { pattern: t('format.datePattern') })}
        </span>
      )}
    </label>
  );
}
