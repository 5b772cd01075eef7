// Browser test of the front-end in both windows, through the shell's IPC bridge.
//
//   VELLORAND_E2E_URL=http://127.0.0.1:<port> VELLORAND_E2E_TOKEN=<token> node tests/e2e/frontend.e2e.mjs
//
// Without VELLORAND_E2E_URL it starts tests/e2e/fake-shell.mjs over frontend/dist (build it first).
// VELLORAND_E2E_SCREENSHOTS chooses the screenshot folder (default: a new temporary folder);
// CHROMIUM_PATH the browser (default /usr/bin/chromium).
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeShell } from './fake-shell.mjs';
import { check, hasText, openContext, openWindow, run, step } from './harness.mjs';

async function main() {
  let base = process.env.VELLORAND_E2E_URL?.replace(/\/+$/, '');
  let token = process.env.VELLORAND_E2E_TOKEN;
  let fake = null;
  if (!base) {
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

  try {
    // --- a French browser: both windows in one context, as the shell shows them ---------------
    const problems = [];
    const fr = await openContext('fr-FR', profiles);
    try {
      const main = await openWindow(fr, base, token, 'main', problems);
      const badge = await openWindow(fr, base, token, 'badge', problems);

      await step('main window loads in French', async () => {
        await hasText(main, 'h1', 'Prêt à dicter');
        await hasText(main, 'nav button', 'Accueil');
        check((await main.getAttribute('html', 'lang')) === 'fr', 'document language is not "fr"');
      });
      await step('badge window loads in French, transparent', async () => {
        await hasText(badge, '[data-testid="badge-status"]', 'Prêt');
        check(await badge.evaluate(() => document.body.classList.contains('badge-mode')), 'badge-mode class missing');
      });
      await main.screenshot({ path: join(shots, 'main-fr.png') });
      await badge.screenshot({ path: join(shots, 'badge-fr.png'), omitBackground: true });

      await step('switching to English in main updates the badge too', async () => {
        await main.locator('button[data-section="avance"]').click();
        await main.locator('select[name="language"]').selectOption('en');
        await hasText(main, 'h1', 'Preferences');
        await hasText(badge, '[data-testid="badge-status"]', 'Ready');
        check((await badge.getAttribute('html', 'lang')) === 'en', 'badge document language is not "en"');
        if (fake) check(fake.state.uiLocale === 'en', `set_ui_locale got ${fake.state.uiLocale}`);
      });

      await step('a recording_state event from the back-end shows on the badge', async () => {
        // set_recording_state stores the state and emits recording_state to every window.
        await main.evaluate(() => window.__VELLORAND_BRIDGE__.invoke('set_recording_state', { value: 'recording' }));
        await hasText(badge, '[data-testid="badge-status"]', 'Listening');
        await hasText(badge, '.pill-label', 'Dictation');
        await main.locator('button[data-section="accueil"]').click();
        await hasText(main, '.live-state h2', 'Recording');
        await main.screenshot({ path: join(shots, 'main-en-recording.png') });
        await badge.screenshot({ path: join(shots, 'badge-en-recording.png'), omitBackground: true });
        await main.evaluate(() => window.__VELLORAND_BRIDGE__.invoke('set_recording_state', { value: 'idle' }));
        await hasText(badge, '[data-testid="badge-status"]', 'Ready');
      });

      await step('no console errors in either window', async () => {
        check(problems.length === 0, problems.join('\n'));
      });
    } finally {
      await fr.close();
    }

    // --- an English browser with no language chosen follows its own languages ----------------
    const enProblems = [];
    const en = await openContext('en-US', profiles);
    try {
      const main = await openWindow(en, base, token, 'main', enProblems);
      await step('an English browser opens in English', async () => {
        await hasText(main, 'h1', 'Ready to dictate');
        check((await main.getAttribute('html', 'lang')) === 'en', 'document language is not "en"');
        check(enProblems.length === 0, enProblems.join('\n'));
      });
      await main.screenshot({ path: join(shots, 'main-en.png') });
    } finally {
      await en.close();
    }
  } finally {
    await rm(profiles, { recursive: true, force: true });
    await fake?.close();
  }
  console.log(`# screenshots written to ${shots}`);
}

run(main);
