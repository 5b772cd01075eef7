import { describe, expect, it } from 'vitest';
import { pickFirstFrame, type FirstFrames } from './firstFrame';
import type { LanguageSources } from './i18n/languageChoice';

const FRAMES: FirstFrames = {
  main: { fr: '<main>fr</main>', nl: '<main>nl</main>', de: '<main>de</main>', en: '<main>en</main>' },
  badge: { fr: '<b>fr</b>', nl: '<b>nl</b>', de: '<b>de</b>', en: '<b>en</b>' },
};

describe('pickFirstFrame', () => {
  it.each<[string, string, LanguageSources, string, string | null]>([
    ['region tag', 'main', { preferred: ['de-AT', 'en'] }, 'de', '<main>de</main>'],
    ['stored choice first', 'badge', { override: 'nl', preferred: ['en-US'] }, 'nl', '<b>nl</b>'],
    ['first supported browser language', 'badge', { preferred: ['es-ES', 'en-GB'] }, 'en', '<b>en</b>'],
    [
      'system locale when nothing is named',
      'main',
      { preferred: ['es'], main: 'es', system: 'de_CH' },
      'de',
      '<main>de</main>',
    ],
    ['default language last', 'main', { preferred: ['es'], system: 'pt-BR' }, 'fr', '<main>fr</main>'],
    ['a window with no frame', 'settings', { preferred: ['en'] }, 'en', null],
    ['an inherited name is no window', 'constructor', { preferred: ['en'] }, 'en', null],
    ['nor is the prototype', '__proto__', { preferred: ['en'] }, 'en', null],
  ])('%s', (_, label, sources, lang, html) => {
    expect(pickFirstFrame(FRAMES, label, sources)).toEqual({ lang, html });
  });

  it('reads the slow system locale only when no named language decides', () => {
    let asked = 0;
    const sources = (preferred: string[]): LanguageSources => ({
      preferred,
      get system() {
        asked += 1;
        return 'nl-NL';
      },
    });
    expect(pickFirstFrame(FRAMES, 'main', sources(['en'])).lang).toBe('en');
    expect(asked).toBe(0);
    expect(pickFirstFrame(FRAMES, 'main', sources([])).lang).toBe('nl');
    expect(asked).toBe(1);
  });
});
