import { describe, expect, it } from 'vitest';
import { translate, type Language, type MessageKey, type Params } from '../i18n';
import { DICTIONARIES } from '../test/dictionaries';
import { formatDuration, formatSeconds, formatSize } from './numbers';

const tIn = (lang: Language) => (key: MessageKey, params?: Params) => translate(DICTIONARIES, lang, key, params);
// A number and its unit stay together with a no-break space; French groups digits with a narrow one.
const shown = (text: string) => text.replace(/[\u00a0\u202f]/g, ' ');

describe('numbers in the interface language', () => {
  it.each([
    ['fr', null, '-', '-'],
    ['fr', Number.NaN, '-', '-'],
    ['fr', 0, '0 s', '0,0 s'],
    ['fr', 1.26, '1 s', '1,3 s'],
    ['fr', 12.4, '12 s', '12,4 s'],
    ['fr', 59.6, '1 min 0 s', '59,6 s'],
    ['fr', 119.6, '2 min 0 s', '119,6 s'],
    ['fr', 3725, '62 min 5 s', '3 725,0 s'],
    ['de', 3, '3 s', '3,0 s'],
    ['de', 119.6, '2 min 0 s', '119,6 s'],
    ['nl', 1.26, '1 s', '1,3 s'],
    ['en', 0, '0s', '0.0s'],
    ['en', 119.6, '2m 0s', '119.6s'],
    ['en', 3725, '62m 5s', '3,725.0s'],
  ] as const)('%s: %s seconds last %j, and read %j with one decimal', (lang, seconds, duration, latency) => {
    expect(shown(formatDuration(seconds, lang, tIn(lang)))).toBe(duration);
    expect(shown(formatSeconds(seconds, lang, tIn(lang)))).toBe(latency);
  });

  it.each([
    ['en', null, '0 byte'],
    ['en', 1023, '1,023 byte'],
    ['en', 1024, '1 kB'],
    ['en', 1536, '1.5 kB'],
    ['en', 3 * 1024 * 1024, '3 MB'],
    ['en', 1_073_741_824, '1 GB'],
    ['fr', 1_500_000, '1,4 Mo'],
    ['de', 1_500_000, '1,4 MB'],
    ['nl', 1536, '1,5 kB'],
  ] as const)('%s: %j bytes read %j', (lang, bytes, text) => {
    expect(shown(formatSize(bytes, lang))).toBe(text);
  });
});
