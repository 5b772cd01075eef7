// Dates and times as the user reads them: in the interface language (never the browser's or the
// system's locale), with the same fields on every page.
import { dateTimeFormat } from './intlFormats';

const DAY: Intl.DateTimeFormatOptions = { year: 'numeric', month: '2-digit', day: '2-digit' };
const TIME: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' };
const DAY_AND_TIME: Intl.DateTimeFormatOptions = { ...DAY, ...TIME };

/** The day of a moment (milliseconds or a date). */
export function formatDay(at: number | Date, lang: string): string {
  return dateTimeFormat(lang, DAY).format(at);
}

/** The time of a moment, to the second. */
export function formatTime(at: number | Date, lang: string): string {
  return dateTimeFormat(lang, TIME).format(at);
}

// "YYYY-MM-DD", then optionally " HH:MM" and ":SS": the local times the back-end and date fields write.
const LOCAL = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?$/;

function localDate(text: string): { date: Date; withTime: boolean } | null {
  const m = LOCAL.exec(text.trim());
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map((part) => (part === undefined ? 0 : Number(part)));
  const date = new Date(year, month - 1, day, hour, minute, second);
  // A day that does not exist (2026-02-30) is shown as it was written.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return { date, withTime: m[4] !== undefined };
}

/** A local calendar day or time written "YYYY-MM-DD[ HH:MM[:SS]]"; any other text is shown as it is, no text as "-". */
export function formatLocal(text: string | null | undefined, lang: string): string {
  if (typeof text !== 'string') return '-';
  const parsed = localDate(text);
  if (!parsed) return text;
  return dateTimeFormat(lang, parsed.withTime ? DAY_AND_TIME : DAY).format(parsed.date);
}

type DayPart = 'day' | 'month' | 'year';

/** The order in which the language writes day, month and year. */
function dayOrder(lang: string): DayPart[] {
  return dateTimeFormat(lang, DAY)
    .formatToParts(new Date(2026, 1, 3))
    .map((part) => part.type)
    .filter((type): type is DayPart => type === 'day' || type === 'month' || type === 'year');
}

const TYPED_DAY = /^(\d{1,4})[\s./-]+(\d{1,2})[\s./-]+(\d{1,4})$/;

/**
 * A day typed in the language's order ("03/02/2026" in French and English, "3.2.26" in German), or year
 * first ("2026-02-03") in any language, as "YYYY-MM-DD"; null when it is not a day.
 * A two-digit year is in this century.
 */
export function parseDay(text: string, lang: string): string | null {
  const m = TYPED_DAY.exec(text.trim());
  if (!m) return null;
  const numbers = m.slice(1, 4);
  const order: DayPart[] = numbers[0].length === 4 ? ['year', 'month', 'day'] : dayOrder(lang);
  const field = (part: DayPart) => numbers[order.indexOf(part)];
  const yearText = field('year');
  if (yearText.length !== 4 && yearText.length !== 2) return null;
  if (field('day').length > 2 || field('month').length > 2) return null;
  const year = Number(yearText) + (yearText.length === 2 ? 2000 : 0);
  const iso = `${String(year).padStart(4, '0')}-${field('month').padStart(2, '0')}-${field('day').padStart(2, '0')}`;
  return localDate(iso) ? iso : null;
}
