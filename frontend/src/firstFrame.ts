// Each window's first frame: the markup of its view's first render, made at build time from the
// components themselves (firstFrameRender.tsx) in every language, and shown by the window's start
// script before any module has run.
import { resolveLanguage, type Language, type LanguageSources } from './i18n/languageChoice.ts';

export const FRAME_WINDOWS = ['main', 'badge'] as const;
export type FrameWindow = (typeof FRAME_WINDOWS)[number];

/** Per window and language, the markup of the first render. */
export type FirstFrames = Record<FrameWindow, Record<Language, string>>;

export interface PickedFrame {
  /** The language the page will resolve from the same sources. */
  lang: Language;
  /** The window's frame in that language; null for a window that has none. */
  html: string | null;
}

export function pickFirstFrame(frames: FirstFrames, label: string, sources: LanguageSources): PickedFrame {
  const lang = resolveLanguage(sources);
  const byLanguage: Partial<Record<Language, string>> | undefined = Object.hasOwn(frames, label)
    ? frames[label as FrameWindow]
    : undefined;
  return { lang, html: byLanguage?.[lang] ?? null };
}
