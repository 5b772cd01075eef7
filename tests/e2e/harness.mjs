// What the browser tests share: the browser and its contexts, steps and checks, the windows, and
// the release host answered from fixtures so that no request leaves the machine.
//
//   VELLORAND_E2E_URL, VELLORAND_E2E_TOKEN   the program under test (else the fake shell, when allowed)
//   VELLORAND_E2E_SERVICE_URL                the dev service, named by the instance-list fixture
//   VELLORAND_E2E_RELEASE_HOST               the release host the program hands its pages (else the built-in one)
//   VELLORAND_E2E_SCREENSHOTS                screenshot folder (default: a new temporary folder)
//   CHROMIUM_PATH                            the browser (default /usr/bin/chromium)
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeShell } from './fake-shell.mjs';

const require = createRequire(new URL('../../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const TIMEOUT_MS = 60_000;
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
/** The release host the pages ask: the program's for this run, else the page's built-in one. */
export const RELEASE_HOST = process.env.VELLORAND_E2E_RELEASE_HOST || 'https://releases.vellorand.example';

let passed = 0;
let failed = 0;

export async function step(name, fn) {
  try {
    await fn();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(
      `not ok - ${name}\n  ${String(error?.stack ?? error)
        .split('\n')
        .join('\n  ')}`,
    );
  }
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

/** Prints the closing line and sets the exit code: a run that passed nothing has failed. */
export function report() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 && passed > 0 ? 0 : 1;
  // A test that does not end once it has reported is held by something it left open: say what.
  setTimeout(() => {
    console.error(`# still running 30 s after the report, held by: ${process.getActiveResourcesInfo().join(', ')}`);
  }, 30_000).unref();
}

/** The catalogue of one language, to find controls by their visible text. */
export async function catalogue(lang) {
  const file = new URL(`../../frontend/src/i18n/dictionaries/${lang}.json`, import.meta.url);
  return JSON.parse(await readFile(file, 'utf8'));
}

/**
 * The documents the page fetches from the release host, by path: the instance list, and empty
 * release-notes indexes, so that an update found shows no notice unless a test serves notes.
 */
export function releaseHostFixtures() {
  const service = process.env.VELLORAND_E2E_SERVICE_URL || 'http://127.0.0.1:9';
  const fixtures = {
    '/vellorand/backend-instances.json': {
      updated_at: '2026-01-25T22:37:33Z',
      instances: [{ id: 'dev1', display_name: 'Dev service', address: service, tags: ['local'] }],
    },
    '/vellorand/backend-release-notes/index.fr.json': [],
  };
  for (const lang of ['fr', 'nl', 'de', 'en']) fixtures[`/vellorand/release-notes/index.${lang}.json`] = [];
  return fixtures;
}

/**
 * Answers every request for the release host's files from the fixtures (`extra` added or replacing);
 * a path without one is a 404. A text fixture is served as Markdown, anything else as JSON; a `null`
 * one goes to the release host itself (the dev service, in scripts/e2e).
 */
async function routeReleaseHost(context, extra = {}) {
  const fixtures = { ...releaseHostFixtures(), ...extra };
  await context.route(`${RELEASE_HOST}/vellorand/**`, (route) => {
    const { pathname } = new URL(route.request().url());
    const body = fixtures[pathname];
    const headers = { 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
    if (body === null) return route.continue();
    if (body === undefined)
      return route.fulfill({ status: 404, headers, contentType: 'text/plain', body: 'no fixture' });
    if (typeof body === 'string') return route.fulfill({ status: 200, headers, contentType: 'text/markdown', body });
    return route.fulfill({ status: 200, headers, contentType: 'application/json', body: JSON.stringify(body) });
  });
}

/** A browser with its own fresh profile, whose languages are those of `locale`; `releaseHost` adds fixtures. */
export async function openContext(locale, profiles, releaseHost = {}) {
  const userDataDir = await mkdtemp(join(profiles, `${locale}-`));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    args: ARGS,
    headless: true,
    locale,
    viewport: { width: 1080, height: 720 },
  });
  await routeReleaseHost(context, releaseHost);
  return context;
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
  await page.goto(`${base}/?window=${label}#token=${encodeURIComponent(token)}`);
  if (label === 'badge') await followBadgeSize(page);
  return page;
}

/**
 * Records the pages' requests (web sockets included) to any host but the program's and the dev
 * service's (`base` and VELLORAND_E2E_SERVICE_URL): the returned list fills as the context's pages run.
 */
export function recordForeignRequests(context, base) {
  const own = new Set([base, process.env.VELLORAND_E2E_SERVICE_URL].filter(Boolean).map((url) => new URL(url).host));
  const foreign = [];
  const note = (text) => {
    const url = new URL(text);
    if (/^(https?|wss?):$/.test(url.protocol) && !own.has(url.host)) foreign.push(text);
  };
  const watchSockets = (page) => page.on('websocket', (socket) => note(socket.url()));
  context.on('request', (request) => note(request.url()));
  context.pages().forEach(watchSockets);
  context.on('page', watchSockets);
  return foreign;
}

export const call = (page, cmd, args = {}) =>
  page.evaluate(([c, a]) => window.__VELLORAND_BRIDGE__.invoke(c, a), [cmd, args]);
export const send = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__VELLORAND_BRIDGE__.emit(e, p), [event, payload]);

/**
 * Gives the badge page the viewport of the window size it asked the shell for, once that size
 * is `expected` (when given); returns the size.
 */
export async function followBadgeSize(badge, expected = null) {
  const deadline = Date.now() + TIMEOUT_MS;
  let size;
  for (;;) {
    size = await call(badge, 'plugin:window|inner_size', { label: 'badge' });
    if (!expected || (size?.width === expected.width && size?.height === expected.height)) break;
    if (Date.now() > deadline)
      throw new Error(`badge size ${JSON.stringify(size)}, expected ${JSON.stringify(expected)}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
  await badge.setViewportSize({ width: size.width, height: size.height });
  return size;
}

/**
 * Opens a section of the main window from its sidebar. Until React's first commit the window shows its
 * first frame, the same markup without handlers, where a click does nothing (on a busy machine the page
 * can still be there after a load): the button is clicked again until its section is the current one.
 */
export async function openSection(page, id) {
  const button = page.locator(`button[data-section="${id}"]`);
  const current = page.locator(`button[data-section="${id}"][aria-current="page"]`);
  const deadline = Date.now() + TIMEOUT_MS;
  for (;;) {
    await button.click({ timeout: TIMEOUT_MS });
    try {
      await current.waitFor({ timeout: 2000 });
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
  }
}

export const hasText = (page, testIdOrSelector, text) =>
  page.locator(testIdOrSelector).filter({ hasText: text }).first().waitFor({ timeout: TIMEOUT_MS });

const dialogBox = (page) => page.locator('[role="dialog"]');
const focusInDialog = (page) => page.evaluate(() => Boolean(document.activeElement?.closest('[role="dialog"]')));

/**
 * Opens a dialog from `opener` with Enter, then checks that the focus went in, that Tab and
 * Shift+Tab keep it inside however long they are pressed, that Escape closes it, and that the focus
 * is back on the opener.
 */
export async function driveByKeyboard(page, opener, name) {
  await opener.focus();
  await page.keyboard.press('Enter');
  await dialogBox(page).first().waitFor({ timeout: TIMEOUT_MS });
  check(await focusInDialog(page), `${name}: the focus did not move into the dialog`);
  for (let i = 0; i < 30; i += 1) {
    await page.keyboard.press('Tab');
    check(await focusInDialog(page), `${name}: Tab number ${i + 1} left the dialog`);
  }
  for (let i = 0; i < 5; i += 1) {
    await page.keyboard.press('Shift+Tab');
    check(await focusInDialog(page), `${name}: Shift+Tab number ${i + 1} left the dialog`);
  }
  await page.keyboard.press('Escape');
  await dialogBox(page).first().waitFor({ state: 'detached', timeout: TIMEOUT_MS });
  check(
    await opener.evaluate((el) => el === document.activeElement),
    `${name}: the focus did not return to its opener`,
  );
}

/**
 * The program under test (or, when `allowFakeShell`, the fake shell), the screenshot folder and a
 * folder for browser profiles; `close` removes what the run made.
 */
export async function startRun({ allowFakeShell = false } = {}) {
  let base = process.env.VELLORAND_E2E_URL?.replace(/\/+$/, '');
  let token = process.env.VELLORAND_E2E_TOKEN;
  let fake = null;
  if (!base) {
    if (!allowFakeShell) throw new Error('VELLORAND_E2E_URL is required: this test needs the program (scripts/e2e)');
    fake = await startFakeShell();
    base = fake.url;
    token = fake.token;
    console.log(`# no VELLORAND_E2E_URL: using the fake shell at ${base}`);
  } else if (!token) {
    throw new Error('VELLORAND_E2E_TOKEN is required with VELLORAND_E2E_URL');
  } else {
    console.log(`# program under test: ${base}`);
  }
  const shots = process.env.VELLORAND_E2E_SCREENSHOTS || (await mkdtemp(join(tmpdir(), 'vellorand-e2e-shots-')));
  await mkdir(shots, { recursive: true });
  console.log(`# screenshots: ${shots}`);
  const profiles = await mkdtemp(join(tmpdir(), 'vellorand-e2e-profiles-'));
  return {
    base,
    token,
    fake,
    shots,
    profiles,
    async close() {
      await rm(profiles, { recursive: true, force: true });
      await fake?.close();
      console.log(`# screenshots written to ${shots}`);
    },
  };
}

/** Runs a test file's steps, then reports: the exit code says whether all passed (and that some ran). */
export function run(main) {
  main()
    .then(report)
    .catch((error) => {
      console.error(error);
      process.exitCode = 1;
    });
}

/**
 * Runs `body(run, language)` for each language against one program under test (`options` as for
 * startRun), then reports.
 */
export function runPerLanguage(languages, body, options = {}) {
  run(async () => {
    const started = await startRun(options);
    try {
      for (const language of languages) await body(started, language);
    } finally {
      await started.close();
    }
  });
}
