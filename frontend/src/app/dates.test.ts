import { describe, expect, it } from 'vitest';
import { LANGUAGES } from '../i18n';
import { DICTIONARIES } from '../test/dictionaries';
import { formatLocal, parseDay } from './dates';

describe('local dates as the user reads them', () => {
  it.each<[string | null, string, string]>([
    ['2026-12-15 10:01:00', 'fr', '15/12/2026 10:01:00'],
    ['2026-12-15 10:01:00', 'en', '12/15/2026, 10:01:00 AM'],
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
    ['en', '02/03/2026', '2026-02-03'],
    ['en', '2/3/2026', '2026-02-03'],
    // Year first, as the back-end writes days, in every language.
    ['de', '2026-02-03', '2026-02-03'],
    ['en', '2026-12-01', '2026-12-01'],
    // Not a day: a day that does not exist, a month past 12, half-typed years, other text.
    ['fr', '30/02/2026', null],
    ['fr', '02/13/2026', null],
    ['en', '13/02/2026', null],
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
