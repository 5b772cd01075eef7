// Numbers as the interface language writes them: its decimal mark and grouping (Intl), and units
// from the catalogue, which says where the language puts a space before them.
import type { MessageKey, Params } from '../i18n';
import { numberFormat } from './intlFormats';

type Translate = (key: MessageKey, params?: Params) => string;

/** `value` with exactly `fractionDigits` decimals. */
export function formatNumber(value: number, lang: string, fractionDigits = 0): string {
  return numberFormat(lang, { minimumFractionDigits: fractionDigits, maximumFractionDigits: fractionDigits }).format(
    value,
  );
}

/** Seconds with one decimal ("1,3 s"); "-" when there is no number. */
export function formatSeconds(seconds: number | null | undefined, lang: string, t: Translate): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '-';
  return t('format.seconds', { value: formatNumber(seconds, lang, 1) });
}

/** Whole minutes and seconds; the seconds are rounded first so that 119.6 s reads "2 min 0 s". */
export function formatDuration(seconds: number | null | undefined, lang: string, t: Translate): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '-';
  const whole = Math.max(0, Math.round(seconds));
  if (whole < 60) return t('format.seconds', { value: formatNumber(whole, lang) });
  return t('format.minutesSeconds', {
    minutes: formatNumber(Math.floor(whole / 60), lang),
    seconds: formatNumber(whole % 60, lang),
  });
}

const SIZE_UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte'] as const;

/** Bytes in the largest unit of 1024 that keeps the value at 1 or more, with at most one decimal. */
export function formatSize(bytes: number | null | undefined, lang: string): string {
  let value = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return numberFormat(lang, {
    style: 'unit',
    unit: SIZE_UNITS[unit],
    unitDisplay: 'short',
    maximumFractionDigits: 1,
  }).format(value);
}
