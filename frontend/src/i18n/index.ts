// Interface language: resolution, the shared override, keyed text lookup, and the dictionaries,
// each a chunk of its own that is fetched when its language is first shown.
import { useSyncExternalStore } from 'react';
import type fr from './dictionaries/fr.json';
import { createListeners } from '../app/listeners';
import {
  browserSources,
  DEFAULT_LANGUAGE,
  LOCALE_OVERRIDE_KEY,
  normalizeLanguage,
  readOverride,
  resolveLanguage,
  type Language,
} from './languageChoice';

export {
  DEFAULT_LANGUAGE,
  LANGUAGES,
  LOCALE_OVERRIDE_KEY,
  normalizeLanguage,
  resolveLanguage,
  writingLocale,
  type Language,
  type LanguageSources,
} from './languageChoice';

export type MessageKey = keyof typeof fr;
export type Dictionary = Record<string, string>;

export type Params = Record<string, string | number | boolean | null | undefined>;

/** A count-dependent part of a text: "{count, plural, one {{count} terme} other {{count} termes}}". */
export interface PluralChoice {
  /** The parameter that selects the form. */
  name: string;
  /** Forms by plural category ("one", "other", …) or exact count ("=0"). */
  forms: Record<string, string>;
  start: number;
  end: number;
}

const PLURAL_HEAD = /\{(\w+),\s*plural,/g;
const PLURAL_FORM = /\s*(=\d+|zero|one|two|few|many|other)\s*\{/y;

/** Index just past the brace that closes the one opened before `from`, or -1. */
function closingBrace(text: string, from: number): number {
  let depth = 1;
  for (let i = from; i < text.length; i += 1) {
    if (text[i] === '{') depth += 1;
    else if (text[i] === '}' && --depth === 0) return i + 1;
  }
  return -1;
}

/** The plural choices of a text, outermost only; a malformed one is left as plain text. */
export function pluralChoices(text: string): PluralChoice[] {
  const found: PluralChoice[] = [];
  PLURAL_HEAD.lastIndex = 0;
  for (let head = PLURAL_HEAD.exec(text); head; head = PLURAL_HEAD.exec(text)) {
    const forms: Record<string, string> = {};
    let at = PLURAL_HEAD.lastIndex;
    for (;;) {
      PLURAL_FORM.lastIndex = at;
      const form = PLURAL_FORM.exec(text);
      if (!form) break;
      const close = closingBrace(text, PLURAL_FORM.lastIndex);
      if (close < 0) break;
      forms[form[1]] = text.slice(PLURAL_FORM.lastIndex, close - 1);
      at = close;
    }
    const end = /^\s*\}/.exec(text.slice(at));
    if (end && 'other' in forms) {
      found.push({ name: head[1], forms, start: head.index, end: at + end[0].length });
      PLURAL_HEAD.lastIndex = at + end[0].length;
    }
  }
  return found;
}

function pluralForm(choice: PluralChoice, lang: string, value: unknown): string {
  const count = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(count)) return choice.forms.other;
  const exact = choice.forms[`=${count}`];
  if (exact !== undefined) return exact;
  let category: string = 'other';
  try {
    category = new Intl.PluralRules(lang).select(count);
  } catch {
    /* an unknown language tag keeps "other" */
  }
  return choice.forms[category] ?? choice.forms.other;
}

function resolvePlurals(text: string, lang: string, params: Params): string {
  let out = '';
  let at = 0;
  for (const choice of pluralChoices(text)) {
    out += text.slice(at, choice.start) + resolvePlurals(pluralForm(choice, lang, params[choice.name]), lang, params);
    at = choice.end;
  }
  return out + text.slice(at);
}

export function translate(
  dictionaries: Readonly<Partial<Record<string, Dictionary>>>,
  lang: string,
  key: string,
  params?: Params,
): string {
  const own = dictionaries[lang]?.[key];
  const textLang = own === undefined ? DEFAULT_LANGUAGE : lang;
  let text = own ?? dictionaries[DEFAULT_LANGUAGE]?.[key] ?? key;
  text = resolvePlurals(text, textLang, params ?? {});
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      if (value === undefined) continue;
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

/** A label followed by its value as the language punctuates it: French puts a narrow no-break space before the colon. */
export function joinLabel(lang: string, label: string, value: string): string {
  return lang === 'fr' ? `${label}\u202f: ${value}` : `${label}: ${value}`;
}

type Listener = () => void;
export type DictionaryLoader = (lang: Language) => Promise<Dictionary>;

/** Which texts a window fetches: the whole dictionary, or the badge's share of it (see badgeTexts.ts). */
export type TextSet = 'all' | 'badge';

type Chunk = () => Promise<{ default: Dictionary }>;
const DICTIONARY_CHUNKS: Record<TextSet, Record<Language, Chunk>> = {
  all: {
    fr: () => import('./dictionaries/fr.json'),
    nl: () => import('./dictionaries/nl.json'),
    de: () => import('./dictionaries/de.json'),
    en: () => import('./dictionaries/en.json'),
  },
  badge: {
    fr: () => import('virtual:badge-texts/fr'),
    nl: () => import('virtual:badge-texts/nl'),
    de: () => import('virtual:badge-texts/de'),
    en: () => import('virtual:badge-texts/en'),
  },
};

/** Fetches one language's dictionary chunk from the page's own assets. */
export function fetchDictionary(lang: Language, texts: TextSet): Promise<Dictionary> {
  return DICTIONARY_CHUNKS[texts][lang]().then((chunk) => chunk.default);
}

/**
 * The language shown and the dictionaries fetched so far. The language changes only once its
 * dictionary is here, so a text is never shown as its key or in the language being left.
 */
export interface LanguageStore {
  current(): Language;
  /** The dictionaries fetched so far, by language. */
  readonly dictionaries: Readonly<Partial<Record<Language, Dictionary>>>;
  /** Fetches the current language's dictionary (the default's when that fails); the page renders after it. */
  ready(): Promise<void>;
  /** Fetches a dictionary ahead of need; false when the fetch failed. */
  load(lang: Language): Promise<boolean>;
  /** Stores the override (null: follow the system) once its language can be shown; false keeps the current one. */
  setOverride(lang: Language | null): Promise<boolean>;
  /** Re-reads the sources and switches when the dictionary is here or arrives. */
  reresolve(): Promise<boolean>;
  subscribe(listener: Listener): () => void;
}

export function createLanguageStore(fetchLanguage: DictionaryLoader): LanguageStore {
  const dictionaries: Partial<Record<Language, Dictionary>> = {};
  const fetching = new Map<Language, Promise<Dictionary>>();
  const listeners = createListeners();
  let current: Language = resolveLanguage(browserSources());
  // Only the latest request may switch: an older fetch that lands late must not undo a newer choice.
  let latest = 0;

  const fetchOnce = (lang: Language): Promise<Dictionary> => {
    const have = dictionaries[lang];
    if (have) return Promise.resolve(have);
    let pending = fetching.get(lang);
    if (!pending) {
      pending = fetchLanguage(lang)
        .then((dictionary) => (dictionaries[lang] = dictionary))
        .finally(() => fetching.delete(lang));
      fetching.set(lang, pending);
    }
    return pending;
  };

  const warn = (lang: Language, error: unknown) => console.warn(`Could not load the "${lang}" texts`, error);

  // Applies `commit` (the storage write) and the language together, at once when the dictionary is
  // already here so that the page never renders a step between them.
  const switchTo = (target: Language, commit: () => void): Promise<boolean> => {
    const ticket = ++latest;
    const apply = () => {
      commit();
      current = target;
      // Subscribers also re-read the override, so tell them even when the language stays.
      listeners.notify();
      return true;
    };
    if (dictionaries[target]) return Promise.resolve(apply());
    return fetchOnce(target).then(
      () => ticket === latest && apply(),
      (error: unknown) => {
        warn(target, error);
        return false;
      },
    );
  };

  return {
    current: () => current,
    dictionaries,
    async ready() {
      try {
        await fetchOnce(current);
        return;
      } catch (error) {
        warn(current, error);
      }
      if (current === DEFAULT_LANGUAGE) return;
      try {
        await fetchOnce(DEFAULT_LANGUAGE);
        current = DEFAULT_LANGUAGE;
        listeners.notify();
      } catch (error) {
        warn(DEFAULT_LANGUAGE, error);
      }
    },
    load: (lang) =>
      fetchOnce(lang).then(
        () => true,
        (error: unknown) => {
          warn(lang, error);
          return false;
        },
      ),
    setOverride(lang) {
      return switchTo(lang ?? systemLanguage(), () => writeOverride(lang));
    },
    reresolve: () => switchTo(resolveLanguage(browserSources()), () => {}),
    subscribe: listeners.subscribe,
  };
}

function writeOverride(lang: Language | null): void {
  try {
    if (lang === null) window.localStorage.removeItem(LOCALE_OVERRIDE_KEY);
    else window.localStorage.setItem(LOCALE_OVERRIDE_KEY, lang);
  } catch {
    /* without storage the choice lasts for this page only */
  }
}

// The badge window asks for its share before the first fetch (languageReady); the main window for all.
let textSet: TextSet = 'all';
const store = createLanguageStore((lang) => fetchDictionary(lang, textSet));
let storageHooked = false;

function hookStorage(): void {
  if (storageHooked || typeof window === 'undefined') return;
  storageHooked = true;
  // The other window's change to the override arrives here.
  window.addEventListener('storage', (event) => {
    if (event.key === LOCALE_OVERRIDE_KEY || event.key === null) void store.reresolve();
  });
}

export function currentLanguage(): Language {
  return store.current();
}

/** The language the system gives, whatever the user chose. */
export function systemLanguage(): Language {
  return resolveLanguage(browserSources(null));
}

export function currentOverride(): Language | null {
  return normalizeLanguage(readOverride());
}

export function subscribeLanguage(listener: Listener): () => void {
  hookStorage();
  return store.subscribe(listener);
}

/** Resolves once the current language's texts can be shown; the page renders after it. */
export function languageReady(texts: TextSet = 'all'): Promise<void> {
  textSet = texts;
  return store.ready();
}

/** Fetches a language's dictionary ahead of need; false when it could not be fetched. */
export function loadLanguage(lang: Language): Promise<boolean> {
  return store.load(lang);
}

/**
 * Stores the user's language, or removes it (null) to follow the system again. The change shows
 * once the language's dictionary is here; when it cannot be fetched nothing is stored and the
 * current language stays (false).
 */
export function setLanguageOverride(lang: Language | null): Promise<boolean> {
  return store.setOverride(lang);
}

/** Re-reads the sources; for tests and for pages that changed them behind our back. */
export function refreshLanguage(): Promise<boolean> {
  return store.reresolve();
}

export function t(key: MessageKey, params?: Params): string {
  return translate(store.dictionaries, store.current(), key, params);
}

export interface I18n {
  lang: Language;
  t: (key: MessageKey, params?: Params) => string;
  /** The text of `key` as a label, followed by `value`. */
  labelled: (key: MessageKey, value: string) => string;
}

export function useI18n(): I18n {
  const lang = useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);
  return {
    lang,
    t: (key, params) => translate(store.dictionaries, lang, key, params),
    labelled: (key, value) => joinLabel(lang, translate(store.dictionaries, lang, key), value),
  };
}
