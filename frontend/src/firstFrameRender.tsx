// Renders a window's view to markup at build time: loaded by vite.config.ts in Node, inside a
// document that stands for a fresh page of the window (empty storage, a bridge that never answers),
// so that the markup is what the view's first render shows before any data came from the program.
import { StrictMode } from 'react';
import { renderToString } from 'react-dom/server';
import { BadgeApp } from './badge/BadgeApp';
import type { FrameWindow } from './firstFrame';
import { currentLanguage, languageReady, refreshLanguage, type Language } from './i18n';
import { MainApp } from './main/MainApp';

/** The view's first render in `lang`, which the document's browser languages must name. */
export async function renderFirstFrame(label: FrameWindow, lang: Language): Promise<string> {
  await languageReady(label === 'badge' ? 'badge' : 'all');
  await refreshLanguage();
  if (currentLanguage() !== lang)
    throw new Error(`the ${label} frame came out in "${currentLanguage()}", not "${lang}"`);
  return renderToString(<StrictMode>{label === 'badge' ? <BadgeApp /> : <MainApp />}</StrictMode>);
}
