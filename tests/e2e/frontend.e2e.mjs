// Browser test of the front-end in both windows, through the shell's IPC bridge.
//
//   VELLORAND_E2E_URL=http://127.0.0.1:<port> VELLORAND_E2E_TOKEN=<token> node tests/e2e/frontend.e2e.mjs
//
// Without VELLORAND_E2E_URL it starts tests/e2e/fake-shell.mjs over frontend/dist (build it first).
// VELLORAND_E2E_SCREENSHOTS chooses the screenshot folder (default: a new temporary folder);
// CHROMIUM_PATH the browser (default /usr/bin/chromium).
import { join } from 'node:path';
import {
  TIMEOUT_MS,
  call,
  catalogue,
  check,
  followBadgeSize,
  hasText,
  openContext,
  openWindow,
  run as runSteps,
  send,
  startRun,
  step,
} from './harness.mjs';

// --- contrast (WCAG relative luminance) ---------------------------------------------------------
const channel = (c) => {
  const v = c / 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/**
 * The colour of an element's text (or of its `property`) as drawn: its alpha and the opacities of
 * its ancestors applied over the first opaque background behind it.
 */
function drawnColours(page, selector, property = 'color') {
  return page.evaluate(
    ([sel, prop]) => {
      const rgba = (text) => {
        const m = text.match(/rgba?\(([^)]+)\)/);
        const [r, g, b, a = 1] = m
          ? m[1]
              .split(/[ ,/]+/)
              .filter(Boolean)
              .map(Number)
          : [0, 0, 0, 0];
        return [r, g, b, a];
      };
      const over = (top, below) => top.slice(0, 3).map((c, i) => c * top[3] + below[i] * (1 - top[3]));
      const element = document.querySelector(sel);
      if (!element) throw new Error(`no ${sel}`);
      // Backgrounds from the page down to the element, composed in order.
      const chain = [];
      let opacity = 1;
      for (let e = element; e; e = e.parentElement) {
        chain.unshift(e);
        opacity *= Number(getComputedStyle(e).opacity);
      }
      let background = [255, 255, 255];
      for (const e of prop === 'color' ? chain : chain.slice(0, -1)) {
        background = over(rgba(getComputedStyle(e).backgroundColor), background);
      }
      const fg = rgba(getComputedStyle(element)[prop]);
      fg[3] *= opacity;
      return { fg: over(fg, background), bg: background };
    },
    [selector, property],
  );
}

async function checkContrast(page, selector, minimum, property = 'color') {
  const { fg, bg } = await drawnColours(page, selector, property);
  const ratio = contrast(fg, bg);
  check(ratio >= minimum, `${selector} ${property}: ${ratio.toFixed(2)}:1 is below ${minimum}:1`);
}

const SESSION = {
  status: 'ready',
  mode: 'review',
  permanent_terms: [{ id: 'p1', value: 'Vellorand', source: 'manual', status: 'included' }],
  transient_terms: [
    { id: 't1', value: 'IRM', source: 'document', status: 'proposed' },
    { id: 't2', value: 'Lemaire', source: 'document', status: 'included' },
  ],
};

/** The size the badge asks for in each case (only the rows these steps reach). */
function expectedBadgeSize({ state, notice, session }) {
  if (notice) return { width: 430, height: 270 };
  if (state === 'recording') return { width: 300, height: 88 };
  if (session) return { width: 268, height: 60 };
  return { width: 220, height: 60 };
}

/**
 * The rounds the badge goes through. Without a session first: the test's null session is sent
 * while processing, the one state in which the badge does not refresh the session at once, and
 * recording comes last, since the badge then polls for a session and the program supplies one.
 */
const ROUNDS = [
  {
    session: null,
    steps: [['processing'], ['error'], ['error', true], ['idle'], ['idle', false, true], ['recording']],
  },
  {
    session: SESSION,
    steps: [['idle'], ['idle', false, true], ['recording'], ['processing'], ['error'], ['error', true]],
  },
];

/**
 * Runs the badge through every recording state, with and without a context session, and checks at
 * each step that the window has the size the badge asked for, that the pill's label and status
 * show whole, and that its text is readable; writes one sheet of the pills.
 */
async function badgeSheet(badge, lang, shots) {
  const tiles = [];
  const setState = async (state) => {
    // Dismissing a notice returns the state to "idle" first, as the user would.
    const notice = badge.locator('.error-notice');
    if (await notice.count()) {
      await notice.locator('button').last().click();
      await badge.locator('.badge[data-state="idle"]').waitFor({ timeout: TIMEOUT_MS });
    }
    await call(badge, 'set_recording_state', { value: state });
    await badge.locator(`.badge[data-state="${state}"]`).waitFor({ timeout: TIMEOUT_MS });
  };
  for (const { session, steps } of ROUNDS) {
    if (!session) await setState('processing');
    await send(badge, 'dictation_context_session', session);
    for (const [state, notice, drop] of steps) {
      const name = `${lang} ${state}${notice ? ' with notice' : ''}${drop ? ' with a file dragged over' : ''}${session ? ' with context' : ''}`;
      await step(`badge ${name}: sized as asked, pill text whole and readable`, async () => {
        if (notice) {
          await send(badge, 'recording_error', { message: 'e2e: no input device available', audio_saved: false });
          await badge.locator('.error-notice').waitFor({ timeout: TIMEOUT_MS });
        } else {
          await setState(state);
        }
        const toggle = badge.locator('.context-toggle');
        if (session) await toggle.waitFor({ timeout: TIMEOUT_MS });
        else if (state !== 'recording') await toggle.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
        if (drop) {
          await badge.dispatchEvent('.badge', 'dragover');
          await badge.locator('.badge.look-drop').waitFor({ timeout: TIMEOUT_MS });
        }
        await followBadgeSize(badge, expectedBadgeSize({ state, notice, session }));
        const cut = await badge.evaluate(() =>
          ['.pill', '.pill-label', '.pill-status']
            .map((sel) => [sel, document.querySelector(sel)])
            .filter(([, e]) => e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight)
            .map(
              ([sel, e]) =>
                `${sel} "${e.textContent}" ${e.scrollWidth}x${e.scrollHeight} in ${e.clientWidth}x${e.clientHeight}`,
            ),
        );
        check(cut.length === 0, `cut: ${cut.join('; ')}`);
        const outside = await badge.evaluate(() => {
          const pill = document.querySelector('.pill').getBoundingClientRect();
          return [...document.querySelectorAll('.pill > *')]
            .filter((e) => e.getBoundingClientRect().right > pill.right || e.getBoundingClientRect().left < pill.left)
            .map((e) => e.className.baseVal ?? e.className);
        });
        check(outside.length === 0, `outside the pill: ${outside.join(', ')}`);
        await checkContrast(badge, '.pill-label', 4.5);
        await checkContrast(badge, '.pill-status', 4.5);
        tiles.push({
          name,
          png: (await badge.locator('.pill').screenshot({ omitBackground: true })).toString('base64'),
        });
        if (drop) await badge.dispatchEvent('.badge', 'dragleave');
      });
    }
  }
  await setState('idle');

  const sheet = await badge.context().newPage();
  await sheet.setViewportSize({ width: 920, height: 480 });
  await sheet.setContent(
    `<body style="margin:12px;font:12px sans-serif;background:#ccc;display:grid;grid-template-columns:repeat(2,1fr);gap:8px">${tiles
      .map(
        (t) =>
          `<figure style="margin:0"><img src="data:image/png;base64,${t.png}"><figcaption>${t.name}</figcaption></figure>`,
      )
      .join('')}</body>`,
  );
  await sheet.screenshot({ path: join(shots, `badge-pill-${lang}.png`), fullPage: true });
  await sheet.close();
}

/**
 * The context panel opened while a microphone notice shows, at the panel's 390 × 520: everything
 * inside the window, the panel scrolling to its last button rather than the window cutting it.
 */
async function contextPanelFits(badge, lang, shots) {
  await step(`badge ${lang}: the context panel with a microphone notice fits its window`, async () => {
    await call(badge, 'set_recording_state', { value: 'idle' });
    await send(badge, 'dictation_context_session', SESSION);
    await send(badge, 'transcription_result', { success: true, text: 'e2e', warnings: [{ type: 'mic_level_low' }] });
    await badge.locator('.mic-notice').waitFor({ timeout: TIMEOUT_MS });
    await badge.locator('.context-toggle').click();
    await followBadgeSize(badge, { width: 390, height: 520 });
    const outside = await badge.evaluate(() => {
      const panel = document.querySelector('.context-panel');
      panel.scrollTop = panel.scrollHeight;
      return [...document.querySelectorAll('.badge > *, .context-panel .add-terms button')]
        .map((e) => [e.className || e.tagName, e.getBoundingClientRect().bottom])
        .filter(([, bottom]) => bottom > window.innerHeight)
        .map(([name, bottom]) => `${name} ends at ${bottom} in ${window.innerHeight}`);
    });
    await badge.screenshot({ path: join(shots, `badge-context-panel-${lang}.png`), omitBackground: true });
    check(outside.length === 0, `cut by the window: ${outside.join('; ')}`);
    await badge.keyboard.press('Escape');
    await badge.locator('.context-panel').waitFor({ state: 'detached', timeout: TIMEOUT_MS });
  });
}

/**
 * The language chunks the context's pages fetch, in order: each with its language and whether it
 * holds the whole dictionary (a main window) or the badge's share; `take` empties the list.
 */
// The language texts `page` fetched, in its order, each as "<language> all" (the whole dictionary) or
// "<language> badge" (the badge's share). Read from the page's own resource list once it shows its texts:
// the context's response events may come after the page has already rendered them.
async function textsFetched(page) {
  const names = (await page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name)))
    .map((name) => [name, /^\/assets\/(fr|nl|de|en)-[\w-]+\.js$/.exec(new URL(name).pathname)?.[1]])
    .filter(([, language]) => language);
  // Read again outside the page, so that its resource list stays as the page made it.
  return Promise.all(
    names.map(async ([name, language]) => {
      const response = await page.request.get(name);
      check(response.ok(), `${name}: ${response.status()}`);
      return `${language} ${(await response.text()).includes('"settings.title"') ? 'all' : 'badge'}`;
    }),
  );
}

async function main() {
  const run = await startRun({ allowFakeShell: true });
  const { base, token, fake, shots, profiles } = run;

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

      await step('texts and control borders of the main window are readable', async () => {
        // Measured at rest: the profile select is disabled until the mappings have loaded.
        await main.waitForFunction(
          () => {
            const controls = [...document.querySelectorAll('.primary-profile select, .home-actions button')];
            return controls.length > 0 && controls.every((control) => !control.disabled);
          },
          null,
          { timeout: TIMEOUT_MS },
        );
        await checkContrast(main, '.nav-group-label', 4.5);
        await checkContrast(main, '.primary-profile .hint', 4.5);
        await checkContrast(main, '.primary-profile select', 3, 'borderTopColor');
        await checkContrast(main, '.home-actions button', 3, 'borderTopColor');
        // No page keeps a button disabled at rest: add one where the home page's buttons are.
        await main.evaluate(() => {
          const button = document.createElement('button');
          button.id = 'e2e-disabled';
          button.disabled = true;
          button.textContent = 'disabled';
          document.querySelector('.home-actions').append(button);
        });
        await checkContrast(main, '#e2e-disabled', 4.5);
        await checkContrast(main, '#e2e-disabled', 3, 'borderTopColor');
      });
    } finally {
      await en.close();
    }

    // --- each window fetches only its language's texts; a language that cannot be fetched is not taken
    const deProblems = [];
    const de = await openContext('de-DE', profiles);
    try {
      const deTexts = await catalogue('de');
      const main = await openWindow(de, base, token, 'main', deProblems);
      await step('the main window fetches the whole German dictionary, and no other', async () => {
        await hasText(main, 'nav button', deTexts['nav.home']);
        const texts = await textsFetched(main);
        check(texts.join() === 'de all', `main window fetched: ${texts}`);
      });
      const badge = await openWindow(de, base, token, 'badge', deProblems);
      await step('the badge fetches only its share of the German texts', async () => {
        await hasText(badge, '[data-testid="badge-status"]', deTexts['badge.ready']);
        const texts = await textsFetched(badge);
        check(texts.join() === 'de badge', `badge fetched: ${texts}`);
      });
      await step("each window's view and texts are preloaded by the page's head, and fetched once", async () => {
        const chunk = (url) => /\/assets\/([A-Za-z]+)-[\w-]+\.js$/.exec(new URL(url, base).pathname)?.[1];
        const loads = (page) =>
          page.evaluate(() => ({
            preloads: [...document.querySelectorAll('link[rel="modulepreload"]')].map((link) => link.href),
            fetched: performance.getEntriesByType('resource').map((entry) => entry.name),
          }));
        for (const [page, view, other] of [
          [main, 'MainApp', 'BadgeApp'],
          [badge, 'BadgeApp', 'MainApp'],
        ]) {
          const { preloads, fetched } = await loads(page);
          const names = preloads.map(chunk);
          check(
            names.includes(view) &&
              names.includes('de') &&
              !names.some((name) => [other, 'fr', 'nl', 'en'].includes(name)),
            `${view} window preloads ${names}`,
          );
          const notOnce = preloads.filter((url) => fetched.filter((name) => name === url).length !== 1);
          check(notOnce.length === 0, `${view} window fetched these other than once: ${notOnce}`);
        }
      });
      await step("each window loads its own view's code and not the other's", async () => {
        const views = async (page) =>
          (await page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name)))
            .map((name) => /\/assets\/(MainApp|BadgeApp)-[\w-]+\.js$/.exec(new URL(name).pathname)?.[1])
            .filter(Boolean);
        check((await views(main)).join() === 'MainApp', `main window loaded: ${await views(main)}`);
        check((await views(badge)).join() === 'BadgeApp', `badge loaded: ${await views(badge)}`);
        // The version comparison (semver, whose errors say "Invalid Version") is the main window's only.
        const withSemver = await badge.evaluate(async () => {
          const scripts = performance
            .getEntriesByType('resource')
            .map((entry) => entry.name)
            .filter((name) => name.endsWith('.js'));
          const texts = await Promise.all(scripts.map(async (name) => [name, await (await fetch(name)).text()]));
          return texts.filter(([, text]) => text.includes('Invalid Version')).map(([name]) => name);
        });
        check(withSemver.length === 0, `badge loaded the version comparison: ${withSemver}`);
      });
      await step('a language whose texts cannot be fetched leaves both windows in German', async () => {
        await de.route('**/assets/nl-*.js', (route) => route.abort());
        await main.locator('button[data-section="avance"]').click();
        await hasText(main, 'h1', deTexts['nav.advanced']);
        const warned = main.waitForEvent('console', {
          predicate: (message) => message.type() === 'warning' && message.text().includes('"nl" texts'),
          timeout: TIMEOUT_MS,
        });
        await main.locator('select[name="language"]').selectOption('nl');
        await warned;
        await hasText(main, 'h1', deTexts['nav.advanced']);
        check((await main.locator('select[name="language"]').inputValue()) === '', 'the picker kept "nl"');
        check((await main.getAttribute('html', 'lang')) === 'de', 'document language is not "de"');
        check((await badge.getAttribute('html', 'lang')) === 'de', 'badge document language is not "de"');
        check(
          (await main.evaluate(() => localStorage.getItem('vellorand_locale_override_v1'))) === null,
          'a language was stored',
        );
      });
      await step("no console errors but the browser's note of the refused fetch", async () => {
        const others = deProblems.filter((problem) => !problem.includes('Failed to load resource'));
        check(others.length === 0, others.join('\n'));
      });
    } finally {
      await de.close();
    }

    // --- the badge in each language, in each state ------------------------------------------------
    for (const [locale, lang] of [
      ['fr-FR', 'fr'],
      ['en-US', 'en'],
      ['de-DE', 'de'],
      ['nl-NL', 'nl'],
    ]) {
      const badgeProblems = [];
      const context = await openContext(locale, profiles);
      try {
        const badge = await openWindow(context, base, token, 'badge', badgeProblems);
        await step(`the badge opens in ${lang}`, async () => {
          await badge.locator('.badge[data-state]').waitFor({ timeout: TIMEOUT_MS });
          check((await badge.getAttribute('html', 'lang')) === lang, `badge document language is not "${lang}"`);
        });
        await badgeSheet(badge, lang, shots);
        await contextPanelFits(badge, lang, shots);
        await step(`no console errors in the ${lang} badge`, async () => {
          check(badgeProblems.length === 0, badgeProblems.join('\n'));
        });
      } finally {
        await context.close();
      }
    }
  } finally {
    await run.close();
  }
}

runSteps(main);
