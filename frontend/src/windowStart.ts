// The window's start script, a classic script right after the page's root element and the bridge
// (built on its own by vite.config.ts). Before any module runs it gives the document the window's
// look, shows the window's first frame in the language the page will resolve (the program usually
// serves the document with it already there: then it is left alone), and asks for the window's view
// chunk and dictionary as module preloads, so that they are fetched and compiled while the entry
// with React is, instead of only once the entry has run and imports them. React replaces the frame
// with the same markup once the view and the texts are here.
import { pickFirstFrame, type FirstFrames } from './firstFrame';
import { browserSources } from './i18n/languageChoice';
import { windowLabel } from './ipc';
import { applyWindowLook } from './windowLook';

/** Per window: the view's chunks, and the dictionary chunk of each language. Filled in at build time. */
declare const WINDOW_CHUNKS: Record<string, { view: string[]; texts: Record<string, string> }>;
/** Filled in at build time from the views' first render. */
declare const FIRST_FRAMES: FirstFrames;

const label = windowLabel();
applyWindowLook(label === 'badge');
const { lang, html } = pickFirstFrame(FIRST_FRAMES, label, browserSources());
const root = document.getElementById('root');
const served = root?.hasChildNodes() === true && document.documentElement.lang === lang;
if (root && html !== null && !served) {
  document.documentElement.lang = lang;
  root.innerHTML = html;
}

const chunks = Object.hasOwn(WINDOW_CHUNKS, label) ? WINDOW_CHUNKS[label] : undefined;
for (const href of chunks ? [...chunks.view, chunks.texts[lang]] : []) {
  const link = document.createElement('link');
  link.rel = 'modulepreload';
  link.crossOrigin = '';
  link.href = href;
  document.head.appendChild(link);
}
