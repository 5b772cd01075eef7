// Browser test of the main window's frame as a user meets it, in French at the smallest window size
// (940×620) and in English at 1280×800: a settings group that failed to load is never written, the
// sidebar stays in view on a long page, and each dialog is driven by the keyboard alone.
//
//   VELLORAND_E2E_URL=... VELLORAND_E2E_TOKEN=... node tests/e2e/frame.e2e.mjs
//
// scripts/e2e sets these; without them the fake shell serves frontend/dist (the store is then the
// fake's, which keeps no settings: the load-failure step still shows that nothing is written).
import { join } from 'node:path';
import {
  TIMEOUT_MS,
  catalogue,
  check,
  driveByKeyboard,
  openContext,
  openSection as openSidebarSection,
  openWindow,
  runPerLanguage,
  step,
} from './harness.mjs';

const RUNS = [
  { locale: 'fr-FR', lang: 'fr', viewport: { width: 940, height: 620 } },
  { locale: 'en-US', lang: 'en', viewport: { width: 1280, height: 800 } },
];

/** The settings groups whose load the test makes fail, with their read and write commands. */
const FAILING = { startup: 'get_startup_settings', history: 'get_history_settings' };
const WRITES = ['set_startup_settings', 'set_history_settings'];
const STORE_ERROR = 'Failed to read store /profile/config/store.json: not a regular file';

const dialogBox = (page) => page.locator('[role="dialog"]');

async function openSection(page, id) {
  await openSidebarSection(page, id);
  await page.locator('h1').first().waitFor({ timeout: TIMEOUT_MS });
}

async function runLanguage(started, { locale, lang, viewport }) {
  const text = await catalogue(lang);
  const problems = [];
  const context = await openContext(locale, started.profiles);
  const shot = (page, name) =>
    page.screenshot({ path: join(started.shots, `frame-${name}-${lang}-${viewport.width}.png`) });
  try {
    const page = await openWindow(context, started.base, started.token, 'main', problems);
    await page.setViewportSize(viewport);

    await step(`${lang}: a settings group that failed to load offers a retry and is never written`, async () => {
      const before = {};
      for (const [group, command] of Object.entries(FAILING)) {
        before[group] = await page.evaluate((c) => window.__VELLORAND_BRIDGE__.invoke(c, {}), command);
      }
      const writes = [];
      let failLoads = true;
      await page.route('**/ipc/invoke', async (route) => {
        const body = JSON.parse(route.request().postData() ?? '{}');
        if (WRITES.includes(body.cmd)) writes.push(body.cmd);
        if (failLoads && Object.values(FAILING).includes(body.cmd)) {
          return route.fulfill({
            status: 200,
            contentType: 'application/json',
            body: JSON.stringify({ err: STORE_ERROR }),
          });
        }
        return route.continue();
      });
      await openSection(page, 'avance');
      for (const group of Object.keys(FAILING)) {
        const box = page.locator(`[data-group="${group}"]`);
        await box
          .locator('[role="alert"]')
          .filter({ hasText: text['errors.settingsStore'] })
          .waitFor({ timeout: TIMEOUT_MS });
        check((await box.getAttribute('data-loaded')) === 'false', `${group} says it loaded`);
      }
      await shot(page, 'load-failed');
      // What a user tries: the switches, the selects, the defaults button; none may reach the store.
      for (const name of ['minimize_to_tray_on_launch', 'history_save_audio', 'history_enabled']) {
        const control = page.locator(`[name="${name}"]`);
        check(await control.isDisabled(), `${name} can be changed before its group loaded`);
        await control.click({ force: true, timeout: 2000 }).catch(() => {});
      }
      check(await page.locator('[name="history_reset"]').isDisabled(), 'the defaults button is enabled');
      check(await page.locator('select[name="history_retention"]').isDisabled(), 'the retention can be chosen');
      await page.waitForTimeout(1000);
      check(writes.length === 0, `written before loading: ${writes.join(', ')}`);

      failLoads = false;
      for (const [group, command] of Object.entries(FAILING)) {
        const after = await page.evaluate((c) => window.__VELLORAND_BRIDGE__.invoke(c, {}), command);
        check(
          JSON.stringify(after) === JSON.stringify(before[group]),
          `${group} changed: ${JSON.stringify(before[group])} -> ${JSON.stringify(after)}`,
        );
        const box = page.locator(`[data-group="${group}"]`);
        await box.getByRole('button', { name: text['about.retry'] }).click();
        await page.locator(`[data-group="${group}"][data-loaded="true"]`).waitFor({ timeout: TIMEOUT_MS });
        check((await box.locator('[role="alert"]').count()) === 0, `${group} still shows its failure`);
      }
      await page.unroute('**/ipc/invoke');
    });

    await step(`${lang}: the sidebar stays in view on a long page`, async () => {
      await openSection(page, 'avance');
      await page.locator('details.technical > summary').click();
      const pageHeight = await page.evaluate(() => document.documentElement.scrollHeight);
      check(pageHeight > viewport.height, `the page (${pageHeight} px) does not scroll at ${viewport.height} px`);
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      const sidebar = await page.locator('.sidebar').boundingBox();
      check(sidebar && Math.abs(sidebar.y) < 1, `the sidebar moved to y=${sidebar?.y}`);
      const active = await page.locator('.nav-item.active').boundingBox();
      check(
        active && active.y >= 0 && active.y + active.height <= viewport.height,
        'the current page item left the window',
      );
      // The last entries (the connection status) are reachable in the sidebar at every size.
      const status = page.locator('.status-toggle');
      await status.evaluate((el) => el.scrollIntoView({ block: 'nearest' }));
      const box = await status.boundingBox();
      check(box && box.y >= 0 && box.y + box.height <= viewport.height, 'the connection status cannot be seen');
      await shot(page, 'sidebar-scrolled');
      await page.evaluate(() => window.scrollTo(0, 0));
    });

    await step(`${lang}: the confirmation dialog by keyboard`, async () => {
      await openSection(page, 'avance');
      await page.locator('[data-group="history"][data-loaded="true"]').waitFor({ timeout: TIMEOUT_MS });
      const opener = page.locator('[name="history_reset"]');
      await opener.focus();
      await page.keyboard.press('Enter');
      await dialogBox(page).waitFor({ timeout: TIMEOUT_MS });
      await shot(page, 'confirm-dialog');
      await page.keyboard.press('Escape');
      await dialogBox(page).waitFor({ state: 'detached', timeout: TIMEOUT_MS });
      await driveByKeyboard(page, opener, 'confirmation');
    });

    await step(`${lang}: the release-notes window and the bug-report dialog by keyboard`, async () => {
      await openSection(page, 'apropos');
      await driveByKeyboard(
        page,
        page.getByRole('button', { name: text['updates.about.openHistory'] }),
        'release notes',
      );
      const report = page.getByRole('button', { name: text['bugReport.cta'] });
      await report.focus();
      await page.keyboard.press('Enter');
      await dialogBox(page).waitFor({ timeout: TIMEOUT_MS });
      await shot(page, 'bug-report');
      await page.keyboard.press('Escape');
      await dialogBox(page).waitFor({ state: 'detached', timeout: TIMEOUT_MS });
      await driveByKeyboard(page, report, 'bug report');
    });

    await step(
      `${lang}: with the service down, the home header says so and the setup assistant opens by keyboard`,
      async () => {
        const down = JSON.stringify({
          message: 'error sending request: Connection refused',
          request_id: null,
          status: null,
          type: 'request_error',
        });
        await page.route('**/ipc/invoke', async (route) => {
          const body = JSON.parse(route.request().postData() ?? '{}');
          if (body.cmd === 'backend_health_check') {
            return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: down }) });
          }
          return route.continue();
        });
        await page.reload();
        await openSection(page, 'accueil');
        await page
          .locator('#home-title')
          .filter({ hasText: text['home.unavailableTitle'] })
          .waitFor({ timeout: TIMEOUT_MS });
        await page
          .locator('.error-notice')
          .filter({ hasText: text['errors.network'] })
          .waitFor({ timeout: TIMEOUT_MS });
        check((await page.locator('.live-state').count()) === 0, 'the live state still says ready');
        check(
          !(await page.locator('#home-title').innerText()).includes(text['home.title']),
          'the header still says ready',
        );
        await shot(page, 'home-service-down');
        await page.locator('.status-toggle').click();
        await driveByKeyboard(
          page,
          page.getByRole('button', { name: text['setupAssistant.reopen'] }),
          'setup assistant',
        );
        await page.unroute('**/ipc/invoke');
      },
    );

    await step(`${lang}: no console errors`, async () => {
      check(problems.length === 0, problems.join('\n'));
    });
  } finally {
    await context.close();
  }
}

runPerLanguage(RUNS, runLanguage, { allowFakeShell: true });
