import { describe, expect, it } from 'vitest';
import { formatLocal } from './dates';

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
