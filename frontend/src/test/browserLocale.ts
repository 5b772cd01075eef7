// A browser (or a Windows) whose own locale is `tag`: every date, time or number formatted without a
// locale says it in `tag`, whatever the machine running the tests is set to. A page that formats
// without its interface language shows itself by writing `tag`'s way. Undone after each test
// (restoreMocks).
import { vi } from 'vitest';

type Locales = string | string[] | undefined;

export function useBrowserLocale(tag: string): void {
  const toLocale = <T extends object>(proto: T, name: keyof T & string) => {
    const original = proto[name] as (this: unknown, locales?: Locales, options?: unknown) => string;
    vi.spyOn(proto, name as never).mockImplementation(function (this: unknown, locales?: Locales, options?: unknown) {
      return original.call(this, locales ?? tag, options);
    } as never);
  };
  toLocale(Date.prototype, 'toLocaleString');
  toLocale(Date.prototype, 'toLocaleDateString');
  toLocale(Date.prototype, 'toLocaleTimeString');
  toLocale(Number.prototype, 'toLocaleString');
  const DateTimeFormat = Intl.DateTimeFormat;
  vi.spyOn(Intl, 'DateTimeFormat').mockImplementation(function (
    locales?: Locales,
    options?: Intl.DateTimeFormatOptions,
  ) {
    return new DateTimeFormat(locales ?? tag, options);
  } as never);
  const NumberFormat = Intl.NumberFormat;
  vi.spyOn(Intl, 'NumberFormat').mockImplementation(function (locales?: Locales, options?: Intl.NumberFormatOptions) {
    return new NumberFormat(locales ?? tag, options);
  } as never);
}
