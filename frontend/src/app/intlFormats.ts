// Intl formatters in the interface language's writing locale (never the browser's), each built once
// per language and options: one costs far more to build than to use, and a long list formats a few
// values per row.
import { writingLocale } from '../i18n/languageChoice';

function memo<O, F>(make: (locale: string, options: O) => F): (lang: string, options: O) => F {
  const made = new Map<string, F>();
  return (lang, options) => {
    const key = `${lang} ${JSON.stringify(options)}`;
    let formatter = made.get(key);
    if (!formatter) {
      formatter = make(writingLocale(lang), options);
      made.set(key, formatter);
    }
    return formatter;
  };
}

export const dateTimeFormat = memo(
  (locale, options: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(locale, options),
);
export const numberFormat = memo((locale, options: Intl.NumberFormatOptions) => new Intl.NumberFormat(locale, options));
