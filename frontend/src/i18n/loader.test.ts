import { describe, expect, it, vi } from 'vitest';
import {
  LOCALE_OVERRIDE_KEY,
  createLanguageStore,
  fetchDictionary,
  translate,
  type Dictionary,
  type Language,
} from '.';
import { isBadgeText } from './badgeTexts';
import { DICTIONARIES } from '../test/dictionaries';
import { setBrowserLanguages } from '../test/setup';

const TEXTS: Record<Language, Dictionary> = {
  fr: { 'nav.home': 'Accueil' },
  nl: { 'nav.home': 'Start' },
  de: { 'nav.home': 'Start' },
  en: { 'nav.home': 'Home' },
};

/** A fetcher whose answers the test releases one by one. */
function scriptedFetch(failing: Language[] = []) {
  const waiting: { lang: Language; release: () => void }[] = [];
  const fetch = vi.fn(
    (lang: Language) =>
      new Promise<Dictionary>((resolve, reject) => {
        const release = () => (failing.includes(lang) ? reject(new TypeError('chunk failed')) : resolve(TEXTS[lang]));
        waiting.push({ lang, release });
      }),
  );
  /** Answers every fetch asked for so far, once at least one is. */
  const releaseAll = async () => {
    await vi.waitFor(() => expect(waiting).not.toEqual([]));
    for (const entry of waiting.splice(0)) entry.release();
  };
  return { fetch, waiting, releaseAll };
}

type Store = ReturnType<typeof createLanguageStore>;
const shown = (store: Store) => translate(store.dictionaries, store.current(), 'nav.home');

/** A store whose first language (French) is fetched, with a listener subscribed after that. */
async function readyStore(failing: Language[] = []) {
  const scripted = scriptedFetch(failing);
  const store = createLanguageStore(scripted.fetch);
  const ready = store.ready();
  await scripted.releaseAll();
  await ready;
  const listener = vi.fn();
  store.subscribe(listener);
  return { ...scripted, store, listener };
}

describe('language store', () => {
  it('fetches only the chosen language before the first render, detected without waiting', async () => {
    setBrowserLanguages(['de-CH']);
    const { fetch, releaseAll } = scriptedFetch();
    const store = createLanguageStore(fetch);
    // The language is known before any fetch ends.
    expect(store.current()).toBe('de');
    const ready = store.ready();
    expect(fetch.mock.calls).toEqual([['de']]);
    await releaseAll();
    await ready;
    expect(shown(store)).toBe('Start');
    expect(Object.keys(store.dictionaries)).toEqual(['de']);
  });

  it('reads the system locale only when the browser languages decide nothing', () => {
    const format = vi.spyOn(Intl, 'DateTimeFormat');
    setBrowserLanguages(['nl-BE']);
    expect(createLanguageStore(scriptedFetch().fetch).current()).toBe('nl');
    expect(format).not.toHaveBeenCalled();
    setBrowserLanguages(['xx-YY']);
    createLanguageStore(scriptedFetch().fetch);
    expect(format).toHaveBeenCalled();
    format.mockRestore();
  });

  it('falls back to the default language when the chosen one cannot be fetched', async () => {
    setBrowserLanguages(['en-GB']);
    const { fetch, releaseAll } = scriptedFetch(['en']);
    const store = createLanguageStore(fetch);
    const ready = store.ready();
    await releaseAll();
    await releaseAll();
    await ready;
    expect(store.current()).toBe('fr');
    expect(shown(store)).toBe('Accueil');
    expect(console.warn).toHaveBeenCalledWith('Could not load the "en" texts', expect.any(TypeError));
  });

  it('switches only once the new dictionary is here, and stores the choice then', async () => {
    const { fetch, releaseAll, store, listener } = await readyStore();

    const change = store.setOverride('en');
    expect(fetch.mock.calls).toEqual([['fr'], ['en']]);
    // While the chunk is on its way the page keeps the French texts and the old choice.
    expect(shown(store)).toBe('Accueil');
    expect(window.localStorage.getItem(LOCALE_OVERRIDE_KEY)).toBeNull();
    expect(listener).not.toHaveBeenCalled();
    await releaseAll();
    await expect(change).resolves.toBe(true);
    expect(shown(store)).toBe('Home');
    expect(window.localStorage.getItem(LOCALE_OVERRIDE_KEY)).toBe('en');
    expect(listener).toHaveBeenCalledTimes(1);

    // Back to a language already fetched: at once, with no fetch.
    await expect(store.setOverride(null)).resolves.toBe(true);
    expect(shown(store)).toBe('Accueil');
    expect(window.localStorage.getItem(LOCALE_OVERRIDE_KEY)).toBeNull();
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['the user picks it', (store: Store) => store.setOverride('nl'), null],
    [
      'the other window picked it',
      (store: Store) => {
        window.localStorage.setItem(LOCALE_OVERRIDE_KEY, 'nl');
        return store.reresolve();
      },
      'nl',
    ],
  ])('keeps the current language when the new one cannot be fetched (%s)', async (_name, change, stored) => {
    const { releaseAll, store, listener } = await readyStore(['nl']);

    const changed = change(store);
    await releaseAll();
    await expect(changed).resolves.toBe(false);
    expect(store.current()).toBe('fr');
    expect(shown(store)).toBe('Accueil');
    expect(window.localStorage.getItem(LOCALE_OVERRIDE_KEY)).toBe(stored);
    expect(listener).not.toHaveBeenCalled();
    expect(console.warn).toHaveBeenCalledWith('Could not load the "nl" texts', expect.any(TypeError));
  });

  it('lets the latest choice win when an earlier fetch lands last', async () => {
    const { waiting, store } = await readyStore();

    const first = store.setOverride('de');
    const second = store.setOverride('en');
    waiting[1].release();
    await expect(second).resolves.toBe(true);
    waiting[0].release();
    await expect(first).resolves.toBe(false);
    expect(store.current()).toBe('en');
    expect(window.localStorage.getItem(LOCALE_OVERRIDE_KEY)).toBe('en');
  });

  it.each([
    ['all', 'en', 'Home', (keys: string[]) => expect(keys.sort()).toEqual(Object.keys(DICTIONARIES.en).sort())],
    [
      'badge',
      'de',
      undefined,
      (keys: string[]) => {
        expect(keys.filter((key) => !isBadgeText(key))).toEqual([]);
        expect(keys).toEqual(expect.arrayContaining(['badge.recording', 'errors.unknown', 'nav.history']));
      },
    ],
  ] as const)('fetches the real "%s" chunk of one language', async (texts, lang, home, check) => {
    const dictionary = await fetchDictionary(lang, texts);
    expect(dictionary['nav.home']).toBe(home);
    expect(dictionary['badge.recording']).toBe(DICTIONARIES[lang]['badge.recording']);
    check(Object.keys(dictionary));
  });
});
