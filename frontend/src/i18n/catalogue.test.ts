import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LANGUAGES, pluralChoices } from '.';
import { isBadgeText } from './badgeTexts';
import { DICTIONARIES } from '../test/dictionaries';

const placeholders = (text: string) => [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();
const fr = DICTIONARIES.fr;
const namespaces = new Set(Object.keys(fr).map((k) => k.split('.')[0]));
const root = join(__dirname, '..');

/** The catalogue keys that the source files name, with the file naming each. */
function keysUsedIn(files: string[]): { file: string; key: string }[] {
  const used: { file: string; key: string }[] = [];
  for (const file of files) {
    for (const match of readFileSync(file, 'utf8').matchAll(/['"`]([a-zA-Z]+(?:\.[\w-]+)+)['"`]/g)) {
      if (namespaces.has(match[1].split('.')[0])) used.push({ file: relative(root, file), key: match[1] });
    }
  }
  return used;
}

describe('catalogue', () => {
  it('gives every language the same keys', () => {
    const reference = Object.keys(fr).sort();
    for (const lang of LANGUAGES) {
      expect(Object.keys(DICTIONARIES[lang]).sort(), lang).toEqual(reference);
    }
  });

  it('gives every key the same placeholders in every language, and a non-blank text', () => {
    const problems: string[] = [];
    for (const key of Object.keys(fr)) {
      const expected = placeholders(fr[key]);
      for (const lang of LANGUAGES) {
        const text = DICTIONARIES[lang][key];
        if (typeof text !== 'string' || text.trim() === '') problems.push(`${lang} ${key}: blank`);
        else if (placeholders(text).join() !== expected.join()) problems.push(`${lang} ${key}: ${placeholders(text)}`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('writes counts as plural choices whose forms all carry the same placeholders', () => {
    const problems: string[] = [];
    for (const lang of LANGUAGES) {
      for (const [key, text] of Object.entries(DICTIONARIES[lang])) {
        const choices = pluralChoices(text);
        if (/\w\((s|e|en|n)\)/.test(text)) problems.push(`${lang} ${key}: parenthesised plural`);
        if (/\{\w+,\s*plural,/.test(text) && choices.length === 0) problems.push(`${lang} ${key}: malformed plural`);
        for (const choice of choices) {
          const forms = Object.entries(choice.forms);
          const expected = placeholders(choice.forms.other).join();
          for (const [category, form] of forms) {
            if (placeholders(form).join() !== expected)
              problems.push(`${lang} ${key} ${category}: ${placeholders(form)}`);
          }
          if (forms.length < 2) problems.push(`${lang} ${key}: a single form`);
        }
      }
    }
    expect(problems).toEqual([]);
  });

  it('has every key that the code uses', () => {
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
      }
    };
    walk(root);
    const used = keysUsedIn(files);
    expect(used.length).toBeGreaterThan(100);
    expect(used.filter(({ key }) => !(key in fr)).map(({ file, key }) => `${file}: ${key}`)).toEqual([]);
  });

  it("gives the badge window every key that the badge's code uses", () => {
    // The files the badge's page runs: its entry and what it imports, following imports of values.
    const files = new Set<string>();
    const visit = (file: string) => {
      if (files.has(file)) return;
      files.add(file);
      for (const match of readFileSync(file, 'utf8').matchAll(/^import (?!type )[^;]*?from '(\.[^']+)'/gms)) {
        const base = join(dirname(file), match[1]);
        const next = [`${base}.ts`, `${base}.tsx`, join(base, 'index.ts')].find((path) => existsSync(path));
        if (next) visit(next);
      }
    };
    visit(join(root, 'badge', 'BadgeApp.tsx'));
    expect([...files].map((file) => relative(root, file))).toEqual(
      expect.arrayContaining(['badge/ContextPanel.tsx', 'app/errors.ts', 'app/ErrorNoticeView.tsx']),
    );
    const used = keysUsedIn([...files]);
    expect(used.filter(({ key }) => !isBadgeText(key)).map(({ file, key }) => `${file}: ${key}`)).toEqual([]);
  });

  it('keeps the texts the product fixed', () => {
    expect(DICTIONARIES.fr['badge.recording']).toBe('Écoute en cours');
    expect(DICTIONARIES.en['badge.recording']).toBe('Listening');
    expect(DICTIONARIES.fr['nav.configGroup']).toBe('Personnaliser');
    expect(DICTIONARIES.en['errors.keyExpired']).toBe('Access expired.');
  });
});
