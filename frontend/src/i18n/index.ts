// Interface language: resolution, the shared override, and keyed text lookup.
import { useSyncExternalStore } from 'react';
import fr from './dictionaries/fr.json';
import nl from './dictionaries/nl.json';
import de from './dictionaries/de.json';
import en from './dictionaries/en.json';

export const LANGUAGES = ['fr', 'nl', 'de', 'en'] as const;
export type Language = (typeof LANGUAGES)[number];
export const DEFAULT_LANGUAGE: Language = 'fr';
export const LOCALE_OVERRIDE_KEY = 'vellorand_locale_override_v1';

export type MessageKey = keyof typeof fr;
export type Dictionary = Record<string, string>;
export const DICTIONARIES: Record<Language, Dictionary> = { fr, nl, de, en };

export type Params = Record<string, string | number | boolean | null | undefined>;

export function normalizeLanguage(tag: unknown): Language | null {
  if (typeof tag !== 'string') return null;
  const value = tag.trim().toLowerCase();
  if ((LANGUAGES as readonly string[]).includes(value)) return value as Language;
  const base = value.split(/[-_]/, 1)[0];
  return (LANGUAGES as readonly string[]).includes(base) ? (base as Language) : null;
}

export interface LanguageSources {
  override?: string | null;
  preferred?: readonly string[] | null;
  main?: string | null;
  user?: string | null;
  system?: string | null;
}

export function resolveLanguage(sources: LanguageSources): Language {
  const fromOverride = normalizeLanguage(sources.override);
  if (fromOverride) return fromOverride;
  for (const tag of [...(sources.preferred ?? []), sources.main, sources.user]) {
    const lang = normalizeLanguage(tag);
    if (lang) return lang;
  }
  return normalizeLanguage(sources.system) ?? DEFAULT_LANGUAGE;
}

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
  dictionaries: Record<string, Dictionary>,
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

function readOverride(): string | null {
  try {
    return window.localStorage.getItem(LOCALE_OVERRIDE_KEY);
  } catch {
    return null;
  }
}

function browserSources(): LanguageSources {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  let system: string | null;
  try {
    system = Intl.DateTimeFormat().resolvedOptions().locale;
  } catch {
    system = null;
  }
  return {
    override: readOverride(),
    preferred: nav?.languages ?? null,
    main: nav?.language ?? null,
    user: (nav as { userLanguage?: string } | undefined)?.userLanguage ?? null,
    system,
  };
}

type Listener = () => void;
const listeners = new Set<Listener>();
let current: Language = resolveLanguage(browserSources());
let storageHooked = false;

function reresolve(): void {
  const next = resolveLanguage(browserSources());
  if (next !== current) current = next;
  // Subscribers also re-read the override, so tell them even when the language stays.
  for (const listener of Array.from(listeners)) listener();
}

function hookStorage(): void {
  if (storageHooked || typeof window === 'undefined') return;
  storageHooked = true;
  // The other window's change to the override arrives here.
  window.addEventListener('storage', (event) => {
    if (event.key === LOCALE_OVERRIDE_KEY || event.key === null) reresolve();
  });
}

export function currentLanguage(): Language {
  return current;
}

/** The language the system gives, whatever the user chose. */
export function systemLanguage(): Language {
  return resolveLanguage({ ...browserSources(), override: null });
}

export function currentOverride(): Language | null {
  return normalizeLanguage(readOverride());
}

export function subscribeLanguage(listener: Listener): () => void {
  hookStorage();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Stores the user's language, or removes it (null) to follow the system again. */
export function setLanguageOverride(lang: Language | null): void {
  try {
    if (lang === null) window.localStorage.removeItem(LOCALE_OVERRIDE_KEY);
    else window.localStorage.setItem(LOCALE_OVERRIDE_KEY, lang);
  } catch {
    /* without storage the choice lasts for this page only */
  }
  reresolve();
}

/** Re-reads the sources; for tests and for pages that changed them behind our back. */
export function refreshLanguage(): void {
  reresolve();
}

export function t(key: MessageKey, params?: Params): string {
  return translate(DICTIONARIES, current, key, params);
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
    t: (key, params) => translate(DICTIONARIES, lang, key, params),
    labelled: (key, value) => joinLabel(lang, translate(DICTIONARIES, lang, key), value),
  };
}
