import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { LANGUAGES } from '../i18n';
import { DICTIONARIES } from '../test/dictionaries';
import { useBrowserLocale } from '../test/browserLocale';
import { formatDay, formatLocal, formatTime, parseDay } from './dates';

// Each test runs in a browser set to American English, unlike every interface language.
beforeEach(() => useBrowserLocale('en-US'));

describe('dates and times in the interface language, whatever the browser’s locale', () => {
  const evening = new Date(2026, 11, 16, 19, 36, 27);
  it.each<[string, string, string]>([
    ['fr', '16/12/2026', '19:36:27'],
    ['nl', '16-12-2026', '19:36:27'],
    ['de', '16.12.2026', '19:36:27'],
    // English as the British write it, as its texts are.
    ['en', '16/12/2026', '19:36:27'],
  ])('%s writes the day %s and the time %s', (lang, day, time) => {
    expect(formatDay(evening, lang)).toBe(day);
    expect(formatTime(evening.getTime(), lang)).toBe(time);
    expect(formatTime(new Date(2026, 11, 16, 0, 5, 9), lang)).toBe('00:05:09');
  });
});

describe('the pages’ own formatting', () => {
  // A date or time formatted with no locale takes the browser's: every page goes through this
  // module, which gives the interface language.
  it('never formats a date or time with the browser’s locale', () => {
    const root = join(__dirname, '..');
    const found: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !path.startsWith(join(root, 'test'))) {
          const text = readFileSync(path, 'utf8');
          for (const m of text.matchAll(/\.toLocale(?:Date|Time)?String\(|Intl\.DateTimeFormat\(/g)) {
            found.push(`${relative(root, path)}: ${m[0]}`);
          }
        }
      }
    };
    walk(root);
    // The formatters in the language's locale; and the language choice, which reads the system's
    // locale on purpose as its last source.
    expect(found).toEqual(['app/intlFormats.ts: Intl.DateTimeFormat(', 'i18n/languageChoice.ts: Intl.DateTimeFormat(']);
  });
});

describe('local dates as the user reads them', () => {
  it.each<[string | null, string, string]>([
    ['2026-12-15 10:01:00', 'fr', '15/12/2026 10:01:00'],
    ['2026-12-15 19:01:00', 'en', '15/12/2026, 19:01:00'],
    ['2026-12-01', 'de', '01.12.2026'],
    ['2026-02-30', 'fr', '2026-02-30'],
    ['1700000000', 'fr', '1700000000'],
    [null, 'fr', '-'],
  ])('%j in %s reads %j', (text, lang, shown) => {
    expect(formatLocal(text, lang)).toBe(shown);
  });
});

describe('days typed as the page’s language writes them', () => {
  it.each<[string, string, string | null]>([
    ['fr', '03/02/2026', '2026-02-03'],
    ['fr', ' 3/2/26 ', '2026-02-03'],
    ['fr', '3.2.2026', '2026-02-03'],
    ['de', '3.2.2026', '2026-02-03'],
    ['de', '03.02.26', '2026-02-03'],
    ['nl', '03-02-2026', '2026-02-03'],
    ['en', '03/02/2026', '2026-02-03'],
    ['en', '3/2/2026', '2026-02-03'],
    // Year first, as the back-end writes days, in every language.
    ['de', '2026-02-03', '2026-02-03'],
    ['en', '2026-12-01', '2026-12-01'],
    // Not a day: a day that does not exist, a month past 12, half-typed years, other text.
    ['fr', '30/02/2026', null],
    ['fr', '02/13/2026', null],
    ['en', '02/13/2026', null],
    ['fr', '03/02/202', null],
    ['fr', '03/02', null],
    ['de', '003.02.2026', null],
    ['fr', 'demain', null],
    ['fr', '', null],
  ])('%s: %j is %j', (lang, text, day) => {
    expect(parseDay(text, lang)).toBe(day);
  });

  it('reads back every day it writes, and the catalogue’s pattern has the shape of the written day', () => {
    for (const lang of LANGUAGES) {
      for (const day of ['2026-02-03', '2026-12-31', '2027-01-09']) {
        expect(parseDay(formatLocal(day, lang), lang), `${lang} ${day}`).toBe(day);
      }
      const written = formatLocal('2026-12-31', lang).replace(/\d/g, '0');
      expect(DICTIONARIES[lang]['format.datePattern'].replace(/\p{L}/gu, '0'), lang).toBe(written);
    }
  });
});
