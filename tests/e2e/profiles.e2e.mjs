// Browser test of the profiles page, the setup assistant and the account section against the program
// and the dev service, in French and in English: a double-tap mapping survives a reload; without a
// credential the assistant opens on "connection", signs in through the dev service, maps Ctrl, takes
// a dictation into its trial field and finishes on the home section; the account section signs out
// and back in.
//
//   VELLORAND_E2E_URL=... VELLORAND_E2E_TOKEN=... node tests/e2e/profiles.e2e.mjs
//
// scripts/e2e sets these. The test leaves a signed-in credential behind (a code it entered).
import { join } from 'node:path';
import {
  TIMEOUT_MS,
  catalogue,
  check,
  hasText,
  openContext,
  openSection as openSidebarSection,
  openWindow,
  runPerLanguage,
  step,
} from './harness.mjs';

const RUNS = [
  { locale: 'fr-FR', lang: 'fr', altProfile: '2' },
  { locale: 'en-US', lang: 'en', altProfile: '3' },
];

const invoke = (page, cmd, args = {}) =>
  page.evaluate(([c, a]) => window.__VELLORAND_BRIDGE__.invoke(c, a), [cmd, args]);

async function valueIs(page, selector, expected) {
  await page.waitForFunction(
    ([s, v]) => document.querySelector(s)?.value === v && !document.querySelector(s)?.disabled,
    [selector, expected],
    { timeout: TIMEOUT_MS },
  );
}

/** Fills the e-mail code sign-in inside `scope` and waits for its closing message. */
async function signIn(scope, text, code) {
  await scope.locator('input[name="email"]').fill('e2e@vellorand.example');
  await scope.getByRole('button', { name: text['account.requestCode'] }).click();
  await scope.getByText(text['account.requestCodeSuccess']).waitFor({ timeout: TIMEOUT_MS });
  await scope.locator('input[name="code"]').fill(code);
  await scope.getByRole('button', { name: text['account.loginWizardValidate'] }).click();
}

async function runLanguage(run, { locale, lang, altProfile }) {
  const text = await catalogue(lang);
  const savedPrefix = text['triggers.lastSaved'].split('{')[0].trim();
  const problems = [];
  const context = await openContext(locale, run.profiles);
  const shot = (page, name) => page.screenshot({ path: join(run.shots, `${name}-${lang}.png`), fullPage: true });
  try {
    const page = await openWindow(context, run.base, run.token, 'main', problems);
    const openSection = async (id, title) => {
      await openSidebarSection(page, id);
      await hasText(page, 'h1', title);
    };

    // The first steps README.md and scripts/run give: with the run's stored key the release notes open,
    // not the assistant; closed, then Profiles & shortcuts → "Reopen the setup assistant" → "Next" reaches
    // "Try it", the Ctrl double tap already on a profile (the page's first load put it there).
    await step(`${lang}: the first steps as the README gives them reach the assistant's "Try it"`, async () => {
      // A fresh browser of its own, with the release notes the dev service serves, as a run of
      // scripts/run shows them (French, the fallback of every language).
      const first = await openContext(locale, run.profiles, {
        [`/vellorand/release-notes/index.${lang}.json`]: null,
        '/vellorand/release-notes/index.fr.json': null,
        '/vellorand/release-notes/0.2.68.fr.md': null,
      });
      // The dev service has no English index: its 404 is the one message the page's console may show.
      const seen = [];
      try {
        await firstSteps(await openWindow(first, run.base, run.token, 'main', seen));
      } finally {
        await first.close();
      }
      const missingIndex = /Failed to load resource: the server responded with a status of 404/;
      problems.push(...seen.filter((problem) => lang === 'fr' || !missingIndex.test(problem)));
    });
    async function firstSteps(page) {
      const notes = page.locator('.notes-window');
      await notes.waitFor({ timeout: TIMEOUT_MS });
      check(
        (await page.getByRole('dialog', { name: text['setupAssistant.title'] }).count()) === 0,
        'the assistant opened by itself with a key stored',
      );
      await notes.getByRole('button', { name: text['updates.modal.close'] }).click();
      await notes.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
      await page.keyboard.press('Control+Digit3');
      await hasText(page, 'h1', text['triggers.title']);
      await page.getByRole('button', { name: text['setupAssistant.reopen'] }).first().click();
      const mappings = page.locator('[role="dialog"][data-step="mappings"]');
      await mappings.locator('#trigger-double_tap-ctrl:not([disabled])').waitFor({ timeout: TIMEOUT_MS });
      const ctrl = await mappings.locator('#trigger-double_tap-ctrl').inputValue();
      check(ctrl !== '', 'the Ctrl double tap has no profile when the assistant is reopened');
      await mappings.getByRole('button', { name: text['setupAssistant.next'] }).click();
      await page.locator('[role="dialog"][data-step="trial"] textarea[name="trial"]').waitFor({ timeout: TIMEOUT_MS });
      await page.keyboard.press('Escape');
      await page.locator('[role="dialog"][data-step="trial"]').waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    }

    await step(`${lang}: the Alt double tap keeps its profile across a reload`, async () => {
      await openSection('profils', text['triggers.title']);
      const alt = '#trigger-double_tap-alt';
      await page.locator(`${alt}:not([disabled])`).waitFor({ timeout: TIMEOUT_MS });
      await page.locator(alt).selectOption(altProfile);
      await shot(page, 'profiles');
      await hasText(page, '.last-saved', savedPrefix);
      await page.reload();
      await openSection('profils', text['triggers.title']);
      await valueIs(page, alt, altProfile);
    });

    const dialog = page.getByRole('dialog', { name: text['setupAssistant.title'] });
    await step(`${lang}: without a credential the assistant opens on "connection" and signs in`, async () => {
      const config = await invoke(page, 'get_backend_config');
      await invoke(page, 'set_backend_config', { config: { ...config, api_key: '' } });
      await page.reload();
      await dialog.waitFor({ timeout: TIMEOUT_MS });
      check((await dialog.getAttribute('data-step')) === 'connection', 'the assistant did not open on "connection"');
      await shot(page, 'setup-connection');
      await signIn(dialog, text, `vello_e2e_${lang}_1`);
      await page.locator('[role="dialog"][data-step="mappings"]').waitFor({ timeout: TIMEOUT_MS });
    });

    await step(`${lang}: the assistant maps Ctrl and fills the trial field from a dictation`, async () => {
      const ctrl = dialog.locator('#trigger-double_tap-ctrl');
      await dialog.locator('#trigger-double_tap-ctrl:not([disabled])').waitFor({ timeout: TIMEOUT_MS });
      await ctrl.selectOption('1');
      await shot(page, 'setup-mappings');
      await dialog.getByRole('button', { name: text['setupAssistant.next'] }).click();
      await page.locator('[role="dialog"][data-step="trial"]').waitFor({ timeout: TIMEOUT_MS });
      const sentence = lang === 'fr' ? 'Bonjour, ceci est un essai.' : 'Hello, this is a trial.';
      await page.evaluate(
        (s) => window.__VELLORAND_BRIDGE__.emit('transcription_result', { success: true, final_text: s }),
        sentence,
      );
      await page.waitForFunction((s) => document.querySelector('textarea[name="trial"]')?.value === s, sentence, {
        timeout: TIMEOUT_MS,
      });
      await shot(page, 'setup-trial');
      await dialog.getByRole('button', { name: text['setupAssistant.finish'] }).click();
      await dialog.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
      await hasText(page, 'h1', text['home.title']);
    });

    await step(`${lang}: the account section signs out and back in`, async () => {
      // Reached on its own even when the assistant could not finish.
      if (await dialog.isVisible()) await page.keyboard.press('Escape');
      await openSection('compte', text['account.title']);
      const summary = page.locator('.account-summary');
      await hasText(page, '.account-summary', text['account.deviceToken']);
      await shot(page, 'account');
      await summary.getByRole('button', { name: text['account.logout'] }).click();
      await page.getByRole('dialog').getByRole('button', { name: text['account.logout'] }).click();
      await hasText(page, '.account-summary', text['account.logoutSuccess']);
      await hasText(page, '.account-summary', text['account.noSession']);
      await signIn(page.locator('.sign-in'), text, `vello_e2e_${lang}_2`);
      await hasText(page, '.account-summary', text['account.loginWizardDone']);
      await hasText(page, '.account-summary', text['account.deviceToken']);
      await shot(page, 'account-signed-in');
    });

    await step(`${lang}: no console errors`, async () => {
      check(problems.length === 0, problems.join('\n'));
    });
  } finally {
    await context.close();
  }
}

runPerLanguage(RUNS, runLanguage);
