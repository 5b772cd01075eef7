import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build, createServer, type Plugin, type Rolldown } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { isBadgeText } from './src/i18n/badgeTexts.ts';
import { FRAME_WINDOWS, type FirstFrames, type FrameWindow } from './src/firstFrame.ts';
import { LANGUAGES, type Language } from './src/i18n/languageChoice.ts';
import { applyWindowLook } from './src/windowLook.ts';

const ROOT = fileURLToPath(new URL('.', import.meta.url));

// "virtual:badge-texts/<language>": the badge window's share of a dictionary, a chunk of its own.
const BADGE_TEXTS_ID = 'virtual:badge-texts/';
const badgeTexts: Plugin = {
  name: 'vellorand-badge-texts',
  resolveId(id) {
    return id.startsWith(BADGE_TEXTS_ID) ? `\0${id}` : null;
  },
  load(id) {
    if (!id.startsWith(`\0${BADGE_TEXTS_ID}`)) return null;
    const lang = id.slice(BADGE_TEXTS_ID.length + 1);
    if (!/^[a-z]{2}$/.test(lang)) throw new Error(`no dictionary for "${lang}"`);
    const file = fileURLToPath(new URL(`./src/i18n/dictionaries/${lang}.json`, import.meta.url));
    this.addWatchFile(file);
    const texts = JSON.parse(readFileSync(file, 'utf8')) as Record<string, string>;
    const share = Object.fromEntries(Object.entries(texts).filter(([key]) => isBadgeText(key)));
    return `export default JSON.parse(${JSON.stringify(JSON.stringify(share))});\n`;
  },
};

// Each window's first frame (src/firstFrame.ts), rendered by the views themselves in Node, inside a
// jsdom page of the window whose globals stand in for the browser's while they render.
const PAGE_GLOBALS = ['window', 'document', 'navigator', 'location', 'localStorage', 'sessionStorage'] as const;

async function renderFirstFrames(): Promise<FirstFrames> {
  const { JSDOM } = await import('jsdom');
  const server = await createServer({
    configFile: false,
    root: ROOT,
    logLevel: 'warn',
    plugins: [react(), badgeTexts],
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
  });
  const saved = PAGE_GLOBALS.map((name) => [name, Object.getOwnPropertyDescriptor(globalThis, name)] as const);
  // The program never answers during the build: the views render what they show before any reply.
  const unanswered = () => new Promise<never>(() => {});
  try {
    const frames: Partial<FirstFrames> = {};
    for (const label of FRAME_WINDOWS) {
      const page = new JSDOM('<!doctype html><div id="root"></div>', { url: `http://127.0.0.1/?window=${label}` })
        .window;
      page.__VELLORAND_BRIDGE__ = { label, invoke: unanswered, emit: unanswered, listen: () => () => {} };
      for (const name of PAGE_GLOBALS) {
        Object.defineProperty(globalThis, name, { value: page[name], configurable: true, writable: true });
      }
      // Each window renders from modules loaded afresh: the language store keeps its window's texts.
      server.moduleGraph.invalidateAll();
      const { renderFirstFrame } = (await server.ssrLoadModule(
        '/src/firstFrameRender.tsx',
      )) as typeof import('./src/firstFrameRender.tsx');
      const byLanguage: Partial<Record<Language, string>> = {};
      for (const lang of LANGUAGES) {
        Object.defineProperty(page.navigator, 'languages', { value: [lang], configurable: true });
        byLanguage[lang] = await renderFirstFrame(label, lang);
      }
      frames[label] = byLanguage as Record<Language, string>;
    }
    return frames as FirstFrames;
  } finally {
    for (const [name, descriptor] of saved) {
      if (descriptor) Object.defineProperty(globalThis, name, descriptor);
      else delete (globalThis as Record<string, unknown>)[name];
    }
    await server.close();
  }
}

// The window's start script (src/windowStart.ts), built with the chunk names of this build and the
// windows' first frames, and run by the page right after the bridge: it shows the frame (unless the
// document came with it) and asks for the view and the dictionary before the entry with React has
// been fetched and run.
const BRIDGE_SCRIPT = '<script src="/__vellorand/bridge.js"></script>';
const ROOT_ELEMENT = '<div id="root"></div>';

// The document of a window in a language: index.html with the window's look and its first frame in
// it, which the program serves so that the frame is painted without any script on the way.
async function windowDocument(source: string, label: FrameWindow, lang: Language, frame: string): Promise<string> {
  const { JSDOM } = await import('jsdom');
  const page = new JSDOM(source);
  const doc = page.window.document;
  applyWindowLook(label === 'badge', doc);
  doc.documentElement.lang = lang;
  const root = doc.getElementById('root');
  if (!root) throw new Error('index.html has no root element');
  root.innerHTML = frame;
  return page.serialize();
}
const windowStart: Plugin = {
  name: 'vellorand-window-start',
  apply: 'build',
  enforce: 'post',
  async generateBundle(_, bundle) {
    const files = Object.values(bundle);
    const chunks = files.filter((file): file is Rolldown.OutputChunk => file.type === 'chunk');
    const chunkOf = (module: string) => {
      const chunk = chunks.find((c) => c.facadeModuleId?.endsWith(module));
      if (!chunk) throw new Error(`no chunk for ${module}`);
      return chunk;
    };
    const isEntry = (fileName: string) => chunks.some((c) => c.isEntry && c.fileName === fileName);
    // A view with the chunks it imports, except the entry that imports it.
    const view = (module: string) => {
      const chunk = chunkOf(module);
      return [chunk.fileName, ...chunk.imports.filter((name) => !isEntry(name))].map((name) => `/${name}`);
    };
    const texts = (module: (lang: string) => string) =>
      Object.fromEntries(LANGUAGES.map((lang) => [lang, `/${chunkOf(module(lang)).fileName}`]));
    const plan = {
      main: { view: view('src/main/MainApp.tsx'), texts: texts((lang) => `src/i18n/dictionaries/${lang}.json`) },
      badge: { view: view('src/badge/BadgeApp.tsx'), texts: texts((lang) => `virtual:badge-texts/${lang}`) },
    };
    const frames = await renderFirstFrames();
    const built = await build({
      configFile: false,
      root: ROOT,
      logLevel: 'warn',
      define: { WINDOW_CHUNKS: JSON.stringify(plan), FIRST_FRAMES: JSON.stringify(frames) },
      build: {
        write: false,
        lib: { entry: 'src/windowStart.ts', formats: ['iife'], name: 'vellorandWindowStart' },
      },
    });
    const output = Array.isArray(built) ? built[0] : built;
    if (!('output' in output)) throw new Error('the window start build wrote no output');
    const code = output.output[0].code;
    const script = this.getFileName(this.emitFile({ type: 'asset', name: 'start.js', source: code }));
    const html = bundle['index.html'] as Rolldown.OutputAsset | undefined;
    if (!html || typeof html.source !== 'string' || !html.source.includes(ROOT_ELEMENT)) {
      throw new Error('index.html has no empty root element');
    }
    if (!html.source.includes(BRIDGE_SCRIPT)) throw new Error('index.html has no bridge to put the start script after');
    html.source = html.source.replace(BRIDGE_SCRIPT, `${BRIDGE_SCRIPT}\n    <script src="/${script}"></script>`);
    // "index.<window>.<language>.html", the names the program looks for.
    for (const label of FRAME_WINDOWS) {
      for (const lang of LANGUAGES) {
        const source = await windowDocument(html.source, label, lang, frames[label][lang]);
        this.emitFile({ type: 'asset', fileName: `index.${label}.${lang}.html`, source });
      }
    }
  },
};

export default defineConfig({
  plugins: [react(), badgeTexts, windowStart],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell embeds dist/ as it is: one style sheet; scripts split only where the page loads them
    // late (each language's texts, each window's view).
    cssCodeSplit: false,
    // Rendering the windows' first frames (windowStart) takes most of the build, as it must: no
    // warning about it at each build.
    rolldownOptions: { checks: { bundlerTimings: false } },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // Bounds for a fault, not a pace: the suite runs beside builds that take every core.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
