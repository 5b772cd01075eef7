import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build, type Plugin, type Rolldown } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { isBadgeText } from './src/i18n/badgeTexts.ts';
import { LANGUAGES } from './src/i18n/languageChoice.ts';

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

// The window preload script (src/windowPreload.ts), built with the chunk names of this build and run
// by the page right after the bridge's script: without it the view and the dictionary are asked for
// only once the entry with React has been fetched and run.
const BRIDGE_SCRIPT = '<script src="/__vellorand/bridge.js"></script>';
const windowPreload: Plugin = {
  name: 'vellorand-window-preload',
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
    const built = await build({
      configFile: false,
      root: fileURLToPath(new URL('.', import.meta.url)),
      logLevel: 'warn',
      define: { WINDOW_CHUNKS: JSON.stringify(plan) },
      build: {
        write: false,
        lib: { entry: 'src/windowPreload.ts', formats: ['iife'], name: 'vellorandWindowPreload' },
      },
    });
    const output = Array.isArray(built) ? built[0] : built;
    if (!('output' in output)) throw new Error('the window preload build wrote no output');
    const code = output.output[0].code;
    const script = this.getFileName(this.emitFile({ type: 'asset', name: 'preload.js', source: code }));
    const html = bundle['index.html'] as Rolldown.OutputAsset | undefined;
    if (!html || typeof html.source !== 'string' || !html.source.includes(BRIDGE_SCRIPT)) {
      throw new Error('index.html has no bridge script to put the window preload after');
    }
    html.source = html.source.replace(BRIDGE_SCRIPT, `${BRIDGE_SCRIPT}\n    <script src="/${script}"></script>`);
  },
};

export default defineConfig({
  plugins: [react(), badgeTexts, windowPreload],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell embeds dist/ as it is: one style sheet; scripts split only where the page loads them
    // late (each language's texts, each window's view).
    cssCodeSplit: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
  },
});
