import { describe, expect, it, vi } from 'vitest';
import {
  LOCALE_OVERRIDE_KEY,
  currentLanguage,
  joinLabel,
  normalizeLanguage,
  refreshLanguage,
  resolveLanguage,
  setLanguageOverride,
  subscribeLanguage,
  t,
  translate,
} from '.';
import { DICTIONARIES } from '../test/dictionaries';
import { setBrowserLanguages } from '../test/setup';

describe('normalizeLanguage', () => {
  it.each([
    ['fr', 'fr'],
    ['  EN ', 'en'],
    ['de-CH', 'de'],
    ['nl_BE', 'nl'],
    ['pt-BR', null],
    ['es', null],
    ['', null],
    ['english', null],
    [undefined, null],
  ])('%j -> %j', (tag, expected) => {
    expect(normalizeLanguage(tag)).toBe(expected);
  });
});

describe('resolveLanguage', () => {
  it.each([
    ['Swiss German system', { preferred: ['de-CH'] }, 'de'],
    ['Brazilian Portuguese gives the default', { preferred: ['pt-BR'], main: 'pt-BR', system: 'pt-BR' }, 'fr'],
    ['override "EN"', { override: 'EN', preferred: ['de-DE'] }, 'en'],
    ['override "es" is ignored', { override: 'es', preferred: ['nl-NL'] }, 'nl'],
    ['first usable preferred language wins', { preferred: ['it-IT', 'en-GB', 'de'] }, 'en'],
    ['main language after the list', { preferred: ['it'], main: 'de-AT' }, 'de'],
    ['user language after the main one', { preferred: [], main: 'ja', user: 'nl-BE' }, 'nl'],
    ['system formatting language last', { preferred: ['ja'], system: 'en-US' }, 'en'],
    ['nothing usable', {}, 'fr'],
  ])('%s', (_name, sources, expected) => {
    expect(resolveLanguage(sources)).toBe(expected);
  });
});

describe('translate', () => {
  const dicts = {
    fr: { 'a.b': 'Bonjour {name}', 'c.count': '{count} sur {count}', 'only.fr': 'Seulement' },
    nl: { 'a.b': 'Hallo {name}', 'c.count': '{count} van {count}' },
  };
  it.each([
    ['current language', 'nl', 'a.b', { name: 'Ann' }, 'Hallo Ann'],
    ['French fallback for a missing key', 'nl', 'only.fr', undefined, 'Seulement'],
    ['key itself when missing everywhere', 'nl', 'missing.key', undefined, 'missing.key'],
    ['placeholder replaced everywhere', 'fr', 'c.count', { count: 3 }, '3 sur 3'],
    ['placeholder without parameter stays', 'fr', 'a.b', {}, 'Bonjour {name}'],
    ['unknown language falls back to French', 'xx', 'a.b', { name: 'x' }, 'Bonjour x'],
  ])('%s', (_name, lang, key, params, expected) => {
    expect(translate(dicts, lang, key, params)).toBe(expected);
  });
});

describe('counts', () => {
  // French counts 0 as singular; the other three languages do not.
  it.each([
    ['fr', 0, 'Contexte : 0 terme'],
    ['fr', 1, 'Contexte : 1 terme'],
    ['fr', 2, 'Contexte : 2 termes'],
    ['en', 0, 'Context: 0 terms'],
    ['en', 1, 'Context: 1 term'],
    ['en', 2, 'Context: 2 terms'],
    ['de', 0, 'Kontext: 0 Begriffe'],
    ['de', 1, 'Kontext: 1 Begriff'],
    ['de', 2, 'Kontext: 2 Begriffe'],
    ['nl', 0, 'Context: 0 termen'],
    ['nl', 1, 'Context: 1 term'],
    ['nl', 2, 'Context: 2 termen'],
  ])('%s with %i', (lang, count, expected) => {
    expect(translate(DICTIONARIES, lang, 'badge.context.count', { count })).toBe(expected);
  });

  it('chooses each count of a text on its own', () => {
    expect(translate(DICTIONARIES, 'en', 'settings.purgeConfirmFiles', { transcriptions: 1, audio: 3 })).toBe(
      '1 transcription and 3 audio files will be deleted.',
    );
  });

  it.each([
    [
      'an exact count before the category',
      'fr',
      '{n, plural, =0 {aucun} one {{n} seul} other {{n} plusieurs}}',
      { n: 0 },
      'aucun',
    ],
    [
      'the category of the language',
      'fr',
      '{n, plural, =0 {aucun} one {{n} seul} other {{n} plusieurs}}',
      { n: 1 },
      '1 seul',
    ],
    ['"other" without a number', 'en', 'x {n, plural, one {one} other {many}} y', {}, 'x many y'],
    ['"other" for a missing category', 'en', '{n, plural, other {{n} items}}', { n: 1 }, '1 items'],
    ['a malformed choice stays as written', 'en', '{n, plural, one {x}}', { n: 1 }, '{n, plural, one {x}}'],
  ])('%s', (_name, lang, text, params, expected) => {
    expect(translate({ [lang]: { k: text } }, lang, 'k', params)).toBe(expected);
  });
});

describe('joinLabel', () => {
  it.each([
    ['fr', 'Service\u202f: Prêt'],
    ['en', 'Service: Prêt'],
    ['de', 'Service: Prêt'],
    ['nl', 'Service: Prêt'],
  ])('%s', (lang, expected) => {
    expect(joinLabel(lang, 'Service', 'Prêt')).toBe(expected);
  });
});

describe('language choice', () => {
  it('follows the browser, then the override, and notifies subscribers', () => {
    setBrowserLanguages(['de-CH']);
    refreshLanguage();
    expect(currentLanguage()).toBe('de');
    expect(t('nav.home')).toBe('Start');

    const listener = vi.fn();
    const unsubscribe = subscribeLanguage(listener);
    setLanguageOverride('en');
    expect(window.localStorage.getItem(LOCALE_OVERRIDE_KEY)).toBe('en');
    expect(currentLanguage()).toBe('en');
    expect(listener).toHaveBeenCalled();

    setLanguageOverride(null);
    expect(window.localStorage.getItem(LOCALE_OVERRIDE_KEY)).toBeNull();
    expect(currentLanguage()).toBe('de');
    unsubscribe();
  });

  it('picks up a change made in the other window through the storage event', () => {
    const listener = vi.fn();
    const unsubscribe = subscribeLanguage(listener);
    expect(currentLanguage()).toBe('fr');
    window.localStorage.setItem(LOCALE_OVERRIDE_KEY, 'nl');
    window.dispatchEvent(new StorageEvent('storage', { key: LOCALE_OVERRIDE_KEY, newValue: 'nl' }));
    expect(currentLanguage()).toBe('nl');
    expect(listener).toHaveBeenCalledTimes(1);

    window.dispatchEvent(new StorageEvent('storage', { key: 'unrelated', newValue: 'x' }));
    expect(listener).toHaveBeenCalledTimes(1);
    unsubscribe();
  });
});
