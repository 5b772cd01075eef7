// Browser test of the home page's main profile against the program and the dev service: the choice is
// stored as the Ctrl double tap's profile, shows no error notice, and is still chosen after a reload.
//
//   VELLORAND_E2E_URL=... VELLORAND_E2E_TOKEN=... node tests/e2e/home.e2e.mjs
//
// scripts/e2e sets these; the fake shell cannot stand in, since the test reads back what it stored.
import { join } from 'node:path';
import { TIMEOUT_MS, check, openContext, openWindow, startRun, step, run as runSteps } from './harness.mjs';

const PROFILE_SELECT = '.primary-profile select';

/** Waits until the main profile shows `expected` once the dev service's profiles are listed. */
async function chosen(page, expected) {
  await page.locator(`${PROFILE_SELECT} option[value="2"]`).waitFor({ state: 'attached', timeout: TIMEOUT_MS });
  await page.waitForFunction(
    ([selector, value]) => document.querySelector(selector)?.value === value,
    [PROFILE_SELECT, expected],
    { timeout: TIMEOUT_MS },
  );
}

async function main() {
  const run = await startRun();
  const problems = [];
  const context = await openContext('en-US', run.profiles);
  try {
    const page = await openWindow(context, run.base, run.token, 'main', problems);

    await step('the main profile is saved and survives a reload', async () => {
      await page.locator('button[data-section="accueil"]').click();
      // The first start may already have mapped the default profile: choose another one.
      await page.locator(`${PROFILE_SELECT} option[value="2"]`).waitFor({ state: 'attached', timeout: TIMEOUT_MS });
      const before = await page.locator(PROFILE_SELECT).inputValue();
      const target = before === '2' ? '3' : '2';
      await page.locator(PROFILE_SELECT).selectOption(target);
      await chosen(page, target);
      await page.waitForFunction(
        (value) => window.__VELLORAND_BRIDGE__.invoke('get_double_tap_profile_map').then((map) => map?.ctrl === value),
        Number(target),
        { timeout: TIMEOUT_MS },
      );
      check((await page.locator('.error-notice').count()) === 0, 'an error notice is shown');
      await page.reload();
      await page.locator('button[data-section="accueil"]').click();
      await chosen(page, target);
    });
    await page.screenshot({ path: join(run.shots, 'home-main-profile.png') });

    await step('no console errors', async () => {
      check(problems.length === 0, problems.join('\n'));
    });
  } finally {
    await context.close();
    await run.close();
  }
}

runSteps(main);
