// Browser test of each window's first frame, in a fresh browser profile, in French (the default
// language) and in German: the program serves each window's document with its frame in the browser's
// language, painted with the window's look although no script runs; when the page's language differs
// from the document's, the start script shows the frame in the page's language before any module
// runs; and React's first render replaces the frame with the same text and the same elements, the root
// never showing empty between them, and nothing is logged.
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
const START_SCRIPT = '**/assets/start-*.js';

/**
 * Records the root's first node each time it changes: the frame (from the document or the start
 * script), then what React's first commit put there (an empty root in between would be recorded too).
 * Each is described by its text and its elements: React's commit at once, before later renders
 * change it; the frame once React's is there, as the parser may still be filling it when it shows.
 */
function recordRoot() {
  const seen = [];
  window.__rootSeen = seen;
  window.__describeFrame = (node) => {
    if (!node) return { text: '', outline: '' };
    const elements = node.nodeType === Node.ELEMENT_NODE ? [node, ...node.querySelectorAll('*')] : [];
    return {
      text: node.textContent,
      outline: elements.map((el) => `${el.localName}.${el.getAttribute('class') ?? ''}`).join(' '),
    };
  };
  let last = null;
  const observer = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (!root || root.firstChild === last) return;
    last = root.firstChild;
    seen.push(seen.length === 0 ? last : window.__describeFrame(last));
    if (seen.length === 2) observer.disconnect();
  });
  observer.observe(document, { childList: true, subtree: true });
}

/** Once painted: the window's frame, language and look, and whether React has run. */
async function shownFrame(page) {
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0, undefined, {
    timeout: TIMEOUT_MS,
  });
  return page.evaluate(() => {
    const root = document.getElementById('root');
    return {
      text: root.textContent,
      lang: document.documentElement.lang,
      badgeMode: document.body.classList.contains('badge-mode'),
      background: getComputedStyle(document.body).backgroundColor,
      react: Object.keys(root).some((key) => key.startsWith('__react')),
    };
  });
}

function checkFrame(shown, label, lang, text) {
  check(!shown.react, 'React ran although the entry was blocked');
  check(shown.text.includes(text[FRAME_TEXT[label]]), `the ${label} frame reads: ${shown.text}`);
  check(shown.lang === lang, `the document's language is "${shown.lang}"`);
  check(shown.badgeMode === (label === 'badge'), `badge-mode is ${shown.badgeMode} on the ${label} window`);
  const transparent = shown.background === 'rgba(0, 0, 0, 0)';
  check(transparent === (label === 'badge'), `the ${label} window's background is ${shown.background}`);
}

async function runLanguage(started, { locale, lang }) {
  const text = await catalogue(lang);
  const frames = {};
  // The program serves the frame in the document; the fake shell serves index.html as built, where
  // only the start script shows it.
  const served = !started.fake;
  const blocked = await openContext(locale, started.profiles);
  try {
    await blocked.route(ENTRY, (route) => route.abort());
    if (served) await blocked.route(START_SCRIPT, (route) => route.abort());
    for (const label of ['main', 'badge']) {
      const before = served ? 'any script runs' : 'any module runs';
      await step(`${lang}: the ${label} window paints its first frame before ${before}`, async () => {
        const page = await openWindow(blocked, started.base, started.token, label, []);
        const shown = await shownFrame(page);
        checkFrame(shown, label, lang, text);
        frames[label] = shown.text;
        await page.close();
      });
    }
  } finally {
    await blocked.close();
  }

  // The page's language (its last one, as the cookie tells the program) is not the browser's: the
  // document comes in the other language and the start script puts the page's in its place.
  const other = lang === 'fr' ? 'de' : 'fr';
  const corrected = await openContext(locale, started.profiles);
  try {
    await corrected.route(ENTRY, (route) => route.abort());
    await corrected.addCookies([{ name: 'vellorand_lang', value: other, url: started.base }]);
    for (const label of ['main', 'badge']) {
      await step(`${lang}: a ${label} document in "${other}" is shown in the page's language`, async () => {
        const page = await openWindow(corrected, started.base, started.token, label, []);
        const shown = await shownFrame(page);
        checkFrame(shown, label, lang, text);
        check(shown.text === frames[label], `the corrected ${label} frame reads: ${shown.text}`);
        await page.close();
      });
    }
  } finally {
    await corrected.close();
  }

  for (const label of ['main', 'badge']) {
    await step(`${lang}: React's first render of the ${label} window shows its frame unchanged`, async () => {
      const problems = [];
      const context = await openContext(locale, started.profiles);
      try {
        await context.addInitScript(recordRoot);
        const page = await openWindow(context, started.base, started.token, label, problems);
        await page.waitForFunction(() => window.__rootSeen.length === 2, undefined, { timeout: TIMEOUT_MS });
        const [frame, first] = await page.evaluate(() => [
          window.__describeFrame(window.__rootSeen[0]),
          window.__rootSeen[1],
        ]);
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
