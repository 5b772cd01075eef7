// What the browser tests share: steps reported one line each, checks, a browser with a fresh
// profile per language, and a watch on console errors.
import { mkdtemp } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(new URL('../../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const TIMEOUT_MS = 10_000;
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const results = { passed: 0, failed: 0 };
export async function step(name, fn) {
  try {
    await fn();
    results.passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    results.failed += 1;
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).split('\n').join('\n  ')}`);
  }
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

/** A browser with its own fresh profile, whose languages are those of `locale`. */
export async function openContext(locale, profiles) {
  const userDataDir = await mkdtemp(join(profiles, `${locale}-`));
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    args: ARGS,
    headless: true,
    locale,
    viewport: { width: 1080, height: 720 },
  });
}

/** Records what would worry a user or a developer: console errors and uncaught exceptions. */
function watch(page, label, problems) {
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`${label} console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`${label} page error: ${error.message}`));
}

export async function openWindow(context, base, token, label, problems) {
  const page = context.pages().find((p) => p.url() === 'about:blank') ?? (await context.newPage());
  watch(page, label, problems);
  if (label === 'badge') await page.setViewportSize({ width: 430, height: 270 });
  await page.goto(`${base}/?window=${label}#token=${encodeURIComponent(token)}`);
  return page;
}

export const hasText = (page, testIdOrSelector, text) =>
  page.locator(testIdOrSelector).filter({ hasText: text }).first().waitFor({ timeout: TIMEOUT_MS });

/** Runs a test file's steps; the exit code says whether all passed (and that some ran). */
export function run(main) {
  main()
    .then(() => {
      console.log(`${results.passed} passed, ${results.failed} failed`);
      process.exitCode = results.failed === 0 && results.passed > 0 ? 0 : 1;
    })
    .catch((error) => {
      console.error(error);
      process.exitCode = 1;
    });
}
