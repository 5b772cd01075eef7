// Which interface language the browser asks for. Imports nothing: the window preload script
// (vite.config.ts) is built from it too, to fetch the page's dictionary before the entry runs.
export const LANGUAGES = ['fr', 'nl', 'de', 'en'] as const;
export type Language = (typeof LANGUAGES)[number];
export const DEFAULT_LANGUAGE: Language = 'fr';
export const LOCALE_OVERRIDE_KEY = 'vellorand_locale_override_v1';
// The cookie through which the program learns the language this browser's pages resolved, to serve
// the next load's document with the window's first frame in it (the stored choice above lives in the
// page only).
export const PAGE_LANGUAGE_COOKIE = 'vellorand_lang';

// The conventions the pages write dates, times and numbers in, for each interface language. English is
// British English, as its texts are ("Personalise", "Centre"): 16/12/2026, 19:36:27.
const WRITING_LOCALES: Record<Language, string> = { fr: 'fr-FR', nl: 'nl-NL', de: 'de-DE', en: 'en-GB' };

/** The locale to give `Intl` for an interface language; a tag that is none is passed on as it is. */
export function writingLocale(lang: string): string {
  return (WRITING_LOCALES as Record<string, string>)[lang] ?? lang;
}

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

/** The language the user or the browser names, before the system locale is asked; null when none does. */
export function namedLanguage(sources: LanguageSources): Language | null {
  for (const tag of [sources.override, ...(sources.preferred ?? []), sources.main, sources.user]) {
    const lang = normalizeLanguage(tag);
    if (lang) return lang;
  }
  return null;
}

export function resolveLanguage(sources: LanguageSources): Language {
  return namedLanguage(sources) ?? normalizeLanguage(sources.system) ?? DEFAULT_LANGUAGE;
}

export function readOverride(): string | null {
  try {
    return window.localStorage.getItem(LOCALE_OVERRIDE_KEY);
  } catch {
    return null;
  }
}

function systemLocale(): string | null {
  try {
    return Intl.DateTimeFormat().resolvedOptions().locale;
  } catch {
    return null;
  }
}

/**
 * What the browser says, the override from storage unless given. The system locale is read only when
 * nothing before it decides: building a date format costs tens of milliseconds on a page's first load.
 */
export function browserSources(override: string | null = readOverride()): LanguageSources {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  return {
    override,
    preferred: nav?.languages ?? null,
    main: nav?.language ?? null,
    user: (nav as { userLanguage?: string } | undefined)?.userLanguage ?? null,
    get system() {
      return systemLocale();
    },
  };
}

/** Tells the program which language to serve this browser's next documents in. */
export function rememberPageLanguage(lang: Language): void {
  try {
    document.cookie = `${PAGE_LANGUAGE_COOKIE}=${lang}; path=/; max-age=31536000; samesite=strict`;
  } catch {
    /* a document without cookies gets the frame from the start script instead */
  }
}
