import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { isBadgeText } from './src/i18n/badgeTexts.ts';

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

export default defineConfig({
  plugins: [react(), badgeTexts],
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
