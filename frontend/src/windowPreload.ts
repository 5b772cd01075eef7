// The window preload script, a classic script that the page's head runs right after the bridge's
// (built on its own by vite.config.ts). It asks for this window's view chunk and its dictionary as
// module preloads, so that they are fetched and compiled while the entry with React is, instead of
// only once the entry has run and imports them.
import { browserSources, namedLanguage } from './i18n/languageChoice';
import { windowLabel } from './ipc';

/** Per window: the view's chunks, and the dictionary chunk of each language. Filled in at build time. */
declare const WINDOW_CHUNKS: Record<string, { view: string[]; texts: Record<string, string> }>;

const chunks = WINDOW_CHUNKS[windowLabel()];
// The system locale is not asked here: it is slow to read, and the entry reads it when it must.
const lang = namedLanguage(browserSources());
for (const href of [...(chunks?.view ?? []), ...(lang && chunks ? [chunks.texts[lang]] : [])]) {
  const link = document.createElement('link');
  link.rel = 'modulepreload';
  link.crossOrigin = '';
  link.href = href;
  document.head.appendChild(link);
}
