// Browser test of the Preferences page against the program and the dev service, in French and in
// English: the groups load, changes survive a reload, sync turns off keeping the cloud copy, the
// instance list (a fixture naming the dev service) shows the service's version, and nothing the page
// asks leaves for another host than the program and the dev service.
//
//   VELLORAND_E2E_URL=... VELLORAND_E2E_TOKEN=... VELLORAND_E2E_SERVICE_URL=... node tests/e2e/preferences.e2e.mjs
//
// scripts/e2e sets these; the fake shell cannot stand in, since the test reads back what it stored.
import { join } from 'node:path';
import {
  TIMEOUT_MS,
  catalogue,
  check,
  hasText,
  openContext,
  openSection,
  openWindow,
  recordForeignRequests,
  runPerLanguage,
  step,
} from './harness.mjs';

const DEV_SERVICE_VERSION = '0.1.0-dev';

/** Each language writes its own values, so the second run proves its own writes. */
const RUNS = [
  { locale: 'fr-FR', lang: 'fr', format: 'mp3', retention: '90' },
  { locale: 'en-US', lang: 'en', format: 'ogg', retention: '180' },
];

async function openPreferences(page, text) {
  await openSection(page, 'avance');
  await hasText(page, 'h1', text['nav.advanced']);
  await page.locator('details.technical > summary').click();
}

/** Waits until the group shows what the back-end holds rather than the page's defaults. */
const loaded = (page, group) =>
  page.locator(`[data-group="${group}"][data-loaded="true"]`).waitFor({ timeout: TIMEOUT_MS });

/** Waits until the control holds the value. */
async function valueIs(page, name, expected) {
  await page.waitForFunction(([n, v]) => document.querySelector(`[name="${n}"]`)?.value === v, [name, expected], {
    timeout: TIMEOUT_MS,
  });
}

async function checkedIs(page, name, expected) {
  await page.waitForFunction(([n, v]) => document.querySelector(`[name="${n}"]`)?.checked === v, [name, expected], {
    timeout: TIMEOUT_MS,
  });
}

const lastSavedIn = (page, group, text) =>
  page
    .locator(`[data-group="${group}"] .last-saved`)
    .filter({ hasText: text })
    .first()
    .waitFor({ timeout: TIMEOUT_MS });

async function runLanguage(run, { locale, lang, format, retention }) {
  const text = await catalogue(lang);
  const savedPrefix = text['settings.historyLastSaved'].split('{')[0].trim();
  const problems = [];
  const context = await openContext(locale, run.profiles);
  const foreign = recordForeignRequests(context, run.base);
  try {
    const page = await openWindow(context, run.base, run.token, 'main', problems);

    await step(`${lang}: the groups load`, async () => {
      await openPreferences(page, text);
      for (const group of ['startup', 'recording', 'history', 'sync', 'connection']) await loaded(page, group);
      await page.locator('[data-group="microphone"]').waitFor({ timeout: TIMEOUT_MS });
      check((await page.locator('[name="device_label"]').inputValue()) !== '', 'no device name');
      const address = (await page.locator('[name="base_url"]').inputValue()).replace(/\/+$/, '');
      check(address === process.env.VELLORAND_E2E_SERVICE_URL, `the address is ${address}, not the dev service`);
    });

    await step(`${lang}: the instance list shows the dev service's version`, async () => {
      await page
        .locator('select[name="backend_instance"] option')
        .filter({ hasText: `Dev service · ${DEV_SERVICE_VERSION} (local)` })
        .first()
        .waitFor({ state: 'attached', timeout: TIMEOUT_MS });
      await valueIs(page, 'backend_instance', 'dev1');
    });
    await page.screenshot({ path: join(run.shots, `preferences-${lang}.png`), fullPage: true });

    await step(`${lang}: recording format and history retention survive a reload`, async () => {
      await page.locator('select[name="audio_format"]').selectOption(format);
      await page.locator('select[name="history_retention"]').selectOption(retention);
      await lastSavedIn(page, 'history', savedPrefix);
      await page.reload();
      await openPreferences(page, text);
      await loaded(page, 'recording');
      await loaded(page, 'history');
      await valueIs(page, 'audio_format', format);
      await valueIs(page, 'history_retention', retention);
    });

    await step(`${lang}: sync turned off keeping the cloud copy`, async () => {
      await loaded(page, 'sync');
      const sync = page.locator('input[name="sync_enabled"]');
      if (!(await sync.isChecked())) {
        await sync.click();
        await checkedIs(page, 'sync_enabled', true);
      }
      await sync.click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('button', { name: text['account.loginWizardValidate'] }).click();
      await dialog.getByRole('button', { name: text['settings.syncDisableLocalOnly'] }).click();
      await lastSavedIn(page, 'sync', savedPrefix);
      await page.reload();
      await openPreferences(page, text);
      await loaded(page, 'sync');
      await checkedIs(page, 'sync_enabled', false);
    });

    await step(`${lang}: the pages ask the program and the dev service only`, async () => {
      await page.locator('button[data-section="apropos"]').click();
      await hasText(page, 'h1', text['about.title']);
      await page.locator('button[data-section="accueil"]').click();
      check(foreign.length === 0, `requests to other hosts:\n${[...new Set(foreign)].join('\n')}`);
    });

    await step(`${lang}: no console errors`, async () => {
      check(problems.length === 0, problems.join('\n'));
    });
  } finally {
    await context.close();
  }
}

runPerLanguage(RUNS, runLanguage);
