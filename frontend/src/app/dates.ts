// Dates as the user reads them: in the interface language, with the same fields on every page.

const DAY: Intl.DateTimeFormatOptions = { year: 'numeric', month: '2-digit', day: '2-digit' };
const DAY_AND_TIME: Intl.DateTimeFormatOptions = { ...DAY, hour: '2-digit', minute: '2-digit', second: '2-digit' };

/** A moment (milliseconds or a date) as day and time. */
export function formatDateTime(at: number | Date, lang: string): string {
  return new Intl.DateTimeFormat(lang, DAY_AND_TIME).format(at);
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
  return new Intl.DateTimeFormat(lang, parsed.withTime ? DAY_AND_TIME : DAY).format(parsed.date);
}
