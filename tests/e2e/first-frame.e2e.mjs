// Browser test of each window's first frame, in a fresh browser profile, in French (the default
// language) and in German: with the entry module never arriving, the window still paints its frame
// in its language with its look; with it, React's first render replaces the frame with the same text
// and the same elements, the root never showing empty between them, and nothing is logged.
//
//   VELLORAND_E2E_URL=... VELLORAND_E2E_TOKEN=... node tests/e2e/first-frame.e2e.mjs
//
// scripts/e2e sets these (the program serves the pages with its content-security policy); without
// them the fake shell serves frontend/dist.
import { TIMEOUT_MS, catalogue, check, openContext, openWindow, runPerLanguage, step } from './harness.mjs';

const LANGUAGES = [
  { locale: 'fr-FR', lang: 'fr' },
  { locale: 'de-DE', lang: 'de' },
];
/** A text of each window's first frame, by catalogue key. */
const FRAME_TEXT = { main: 'home.title', badge: 'badge.ready' };
const ENTRY = '**/assets/index-*.js';

/**
 * Records the root's content each time its first node changes: the start script's frame, then what
 * React's first commit put there (an empty root in between would be recorded too).
 */
function recordRoot() {
  const seen = [];
  window.__rootSeen = seen;
  let last = null;
  const observer = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (!root || root.firstChild === last) return;
    last = root.firstChild;
    const outline = [...root.querySelectorAll('*')].map((el) => `${el.localName}.${el.getAttribute('class') ?? ''}`);
    seen.push({ text: root.innerText, outline: outline.join(' ') });
    if (seen.length === 2) observer.disconnect();
  });
  observer.observe(document, { childList: true, subtree: true });
}

async function runLanguage(started, { locale, lang }) {
  const text = await catalogue(lang);
  const frames = {};
  const blocked = await openContext(locale, started.profiles);
  try {
    await blocked.route(ENTRY, (route) => route.abort());
    for (const label of ['main', 'badge']) {
      await step(`${lang}: the ${label} window paints its first frame before any module runs`, async () => {
        const page = await openWindow(blocked, started.base, started.token, label, []);
        await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0, undefined, {
          timeout: TIMEOUT_MS,
        });
        const shown = await page.evaluate(() => {
          const root = document.getElementById('root');
          return {
            text: root.innerText,
            lang: document.documentElement.lang,
            badgeMode: document.body.classList.contains('badge-mode'),
            background: getComputedStyle(document.body).backgroundColor,
            react: Object.keys(root).some((key) => key.startsWith('__react')),
          };
        });
        check(!shown.react, 'React ran although the entry was blocked');
        check(shown.text.includes(text[FRAME_TEXT[label]]), `the ${label} frame reads: ${shown.text}`);
        check(shown.lang === lang, `the document's language is "${shown.lang}"`);
        check(shown.badgeMode === (label === 'badge'), `badge-mode is ${shown.badgeMode} on the ${label} window`);
        const transparent = shown.background === 'rgba(0, 0, 0, 0)';
        check(transparent === (label === 'badge'), `the ${label} window's background is ${shown.background}`);
        frames[label] = shown.text;
        await page.close();
      });
    }
  } finally {
    await blocked.close();
  }

  for (const label of ['main', 'badge']) {
    await step(`${lang}: React's first render of the ${label} window shows its frame unchanged`, async () => {
      const problems = [];
      const context = await openContext(locale, started.profiles);
      try {
        await context.addInitScript(recordRoot);
        const page = await openWindow(context, started.base, started.token, label, problems);
        await page.waitForFunction(() => window.__rootSeen.length === 2, undefined, { timeout: TIMEOUT_MS });
        const [frame, first] = await page.evaluate(() => window.__rootSeen);
        check(frame.text === frames[label], `the ${label} frame differs from the one painted without modules`);
        check(first.text === frame.text, `the text changed from\n${frame.text}\nto\n${first.text}`);
        check(first.outline === frame.outline, `the elements changed from\n${frame.outline}\nto\n${first.outline}`);
        check(problems.length === 0, problems.join('\n'));
      } finally {
        await context.close();
      }
    });
  }
}

runPerLanguage(LANGUAGES, runLanguage, { allowFakeShell: true });
