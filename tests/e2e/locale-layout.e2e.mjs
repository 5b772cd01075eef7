// Browser test of what a French or German user reads at the smallest window size (940×620), against
// the program and the dev service: history days typed and shown in the page's language, numbers with
// its decimal mark and unit spacing, the templates' wordings in its quotation marks, and the layout
// (the search placeholder whole, the two days on one line, the same title and subtitle spacing on
// every page, the context state inside its card, the language picker in a card), and the notice
// when the device list cannot be had. The search placeholder is also checked in Dutch and English,
// and at 1280×800.
//
//   VELLORAND_E2E_URL=... VELLORAND_E2E_TOKEN=... node tests/e2e/locale-layout.e2e.mjs
//
// scripts/e2e sets these and writes one self-test dictation first, whose row the history shows.
import { join } from 'node:path';
import {
  TIMEOUT_MS,
  catalogue,
  check,
  openContext,
  openSection as openSidebarSection,
  openWindow,
  run,
  startRun,
  step,
} from './harness.mjs';

const SMALL = { width: 940, height: 620 };
const LARGE = { width: 1280, height: 800 };
const LOCALES = { fr: 'fr-FR', de: 'de-DE', nl: 'nl-NL', en: 'en-US' };

// What each language writes, as its users expect it (not read from the catalogue under test).
const EXPECTED = {
  fr: {
    day: '01/12/2026',
    quoted: /^Dites : « écho abdo normale », « échographie normale »$/,
    latency: /^\d+,\d s$/,
    seconds: /^\d+ s$/,
  },
  de: {
    day: '01.12.2026',
    quoted: /^Sagen Sie: „écho abdo normale“, „échographie normale“$/,
    latency: /^\d+,\d s$/,
    seconds: /^\d+ s$/,
  },
};

// Sections whose header is a title and a subtitle, and the history's as the reference.
const HEADED_SECTIONS = [
  'historique',
  'transcrire',
  'modeles',
  'instructions',
  'contexte',
  'avance',
  'profils',
  'compte',
];

/** No-break spaces read as spaces. */
const plain = (text) => (text ?? '').replace(/[\u00a0\u202f]/g, ' ').trim();

async function openSection(page, id) {
  await openSidebarSection(page, id);
  await page.locator('main h1').first().waitFor({ timeout: TIMEOUT_MS });
}

/** Whether the field's placeholder fits in its text box, measured with the field's own font. */
const placeholderFits = (field) =>
  field.evaluate((input) => {
    const style = getComputedStyle(input);
    const context = document.createElement('canvas').getContext('2d');
    context.font = style.font;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const needed = context.measureText(input.placeholder).width;
    return { fits: needed <= room, needed, room, placeholder: input.placeholder };
  });

async function history(page, lang, t, shots) {
  const want = EXPECTED[lang];
  await step(`${lang}: history days are typed and shown as the language writes them`, async () => {
    await openSection(page, 'historique');
    const days = page.locator('.history-date-field');
    const labels = (await days.locator('span').allTextContents()).map(plain);
    check(labels.join('|') === `${t['history.dateFrom']}|${t['history.dateTo']}`, `day labels ${labels}`);
    const [from, to] = [days.nth(0).locator('input'), days.nth(1).locator('input')];
    check((await from.getAttribute('type')) === 'text', 'the day field is the browser’s own date field');
    const placeholder = await from.getAttribute('placeholder');
    check(placeholder === t['format.datePattern'], `placeholder ${placeholder}`);
    await from.fill(want.day);
    await from.blur();
    const chip = page.locator('[data-chip="start"]');
    await chip.waitFor({ timeout: TIMEOUT_MS });
    const chipText = plain(await chip.textContent());
    check(chipText === `${t['history.dateFrom']} ${want.day} ×`, `start chip ${chipText}`);
    await to.fill('31/31/2026');
    await to.blur();
    const alert = page.getByRole('alert').filter({ hasText: t['format.datePattern'] });
    await alert.waitFor({ timeout: TIMEOUT_MS });
    const [first, second] = [await days.nth(0).boundingBox(), await days.nth(1).boundingBox()];
    check(Math.abs(first.y - second.y) < 1, `the error moved a day: ${JSON.stringify([first, second])}`);
    await page.screenshot({ path: join(shots, `locale-history-days-${lang}.png`) });
    await to.fill('');
    await chip.getByRole('button').click();
    await chip.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    check((await from.inputValue()) === '', 'the start day stayed after its chip was removed');
  });

  await step(`${lang}: the history row writes its duration and latency in the language`, async () => {
    const stats = page.locator('.history-row .history-stats').first();
    await stats.waitFor({ timeout: TIMEOUT_MS });
    const value = async (key) =>
      plain(await stats.locator('div').filter({ hasText: t[key] }).locator('dd').textContent());
    const latency = await value('history.table.latency');
    const duration = await value('history.table.duration');
    check(want.latency.test(latency), `latency ${latency}`);
    check(want.seconds.test(duration), `duration ${duration}`);
    await page.screenshot({ path: join(shots, `locale-history-${lang}.png`) });
  });

  await step(`${lang}: the filter row keeps the two days on one line and the search placeholder whole`, async () => {
    const fields = page.locator('.history-date-field');
    const [first, second] = [await fields.nth(0).boundingBox(), await fields.nth(1).boundingBox()];
    check(second.y < first.y + first.height / 2, `the days are on two lines: ${JSON.stringify([first, second])}`);
    const fit = await placeholderFits(page.getByRole('searchbox'));
    check(fit.fits, `"${fit.placeholder}" needs ${fit.needed}px, has ${fit.room}px`);
    const sideways = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    check(!sideways, 'the page scrolls sideways');
  });
}

/** Has the relay in front of the dev service refuse the device list (a status), or pass it on again (null). */
async function refuseDeviceList(status) {
  const control = process.env.VELLORAND_E2E_REMOTE_CONTROL_URL;
  check(control, 'VELLORAND_E2E_REMOTE_CONTROL_URL is required (scripts/e2e sets it)');
  const reply = await fetch(`${control}/refuse`, {
    method: 'POST',
    body: JSON.stringify({ method: 'GET', path: '/sync/devices', status }),
  });
  check(reply.ok, `the relay answered ${reply.status}`);
}

async function deviceNames(page, lang, t, shots) {
  await step(
    `${lang}: the history says when the device names could not be loaded, until a retry reads them`,
    async () => {
      await openSection(page, 'accueil');
      await refuseDeviceList(500);
      let notice;
      try {
        await openSection(page, 'historique');
        notice = page.locator('.devices-unavailable');
        await notice.waitFor({ timeout: TIMEOUT_MS });
        const text = plain(await notice.textContent());
        check(text.startsWith(t['history.devicesUnavailable']), `notice ${text}`);
        await page.screenshot({ path: join(shots, `locale-history-devices-${lang}.png`) });
      } finally {
        await refuseDeviceList(null);
      }
      await notice.getByRole('button', { name: t['about.retry'] }).click();
      await notice.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    },
  );
}

async function templates(page, lang, want, shots) {
  await step(`${lang}: the templates' wordings are quoted with the language's marks`, async () => {
    await openSection(page, 'modeles');
    // The dev service's organisation template with two wordings.
    const line = page.locator('[data-org-template] .hint').filter({ hasText: 'échographie normale' });
    await line.waitFor({ timeout: TIMEOUT_MS });
    const text = plain(await line.textContent());
    check(want.quoted.test(text), `wordings ${text}`);
    await page.screenshot({ path: join(shots, `locale-templates-${lang}.png`) });
  });
}

async function headers(page, lang, t, shots) {
  await step(`${lang}: every page puts its subtitle at the same distance under its title`, async () => {
    const gaps = {};
    for (const id of HEADED_SECTIONS) {
      await openSection(page, id);
      const subtitle = page.locator('.page-header .subtitle').first();
      await subtitle.waitFor({ timeout: TIMEOUT_MS });
      const title = await page.locator('.page-header h1').first().boundingBox();
      gaps[id] = Math.round((await subtitle.boundingBox()).y - (title.y + title.height));
      await page.screenshot({ path: join(shots, `locale-${id}-${lang}.png`) });
    }
    const reference = gaps.historique;
    const off = Object.entries(gaps).filter(([, gap]) => Math.abs(gap - reference) > 1);
    check(off.length === 0, `title-subtitle gaps ${JSON.stringify(gaps)}`);
  });

  await step(`${lang}: the context state is in the mode card, which follows the header`, async () => {
    await openSection(page, 'contexte');
    const state = page.getByTestId('context-state');
    await state.waitFor({ timeout: TIMEOUT_MS });
    check(
      (await state.locator('xpath=ancestor::*[contains(@class, "card")]').count()) > 0,
      'the state is outside a card',
    );
    const firstAfterHeader = await page
      .locator('.page-header')
      .evaluate((header) => header.nextElementSibling?.firstElementChild?.className ?? '');
    check(firstAfterHeader.split(' ').includes('card'), `under the header comes "${firstAfterHeader}", not a card`);
    check(plain(await state.textContent()).length > 0, 'no context state');
    check(
      [t['context.enabled'], t['context.disabled']].includes(plain(await state.textContent())),
      'the context state is not one of its texts',
    );
  });

  await step(`${lang}: the language picker is a settings card like the others`, async () => {
    await openSection(page, 'avance');
    const picker = page.locator('select[name="language"]');
    await picker.waitFor({ timeout: TIMEOUT_MS });
    const group = await picker.evaluate((select) => select.closest('.settings-group')?.dataset.group ?? null);
    check(group === 'language', `the picker is in group ${group}`);
  });
}

async function main() {
  const started = await startRun();
  try {
    for (const lang of ['fr', 'de', 'nl', 'en']) {
      const t = await catalogue(lang);
      const problems = [];
      const context = await openContext(LOCALES[lang], started.profiles);
      try {
        const page = await openWindow(context, started.base, started.token, 'main', problems);
        await page.setViewportSize(SMALL);
        if (EXPECTED[lang]) {
          await history(page, lang, t, started.shots);
          await deviceNames(page, lang, t, started.shots);
          await templates(page, lang, EXPECTED[lang], started.shots);
          await headers(page, lang, t, started.shots);
        }
        await step(`${lang}: the search placeholder is whole at 940×620 and 1280×800`, async () => {
          for (const size of [SMALL, LARGE]) {
            await page.setViewportSize(size);
            await openSection(page, 'historique');
            const fit = await placeholderFits(page.getByRole('searchbox'));
            check(
              fit.fits,
              `${size.width}×${size.height}: "${fit.placeholder}" needs ${fit.needed}px, has ${fit.room}px`,
            );
            await page.screenshot({ path: join(started.shots, `locale-search-${lang}-${size.width}.png`) });
          }
        });
        await step(`${lang}: no console errors`, async () => check(problems.length === 0, problems.join('\n')));
      } finally {
        await context.close();
      }
    }
  } finally {
    await started.close();
  }
}

run(main);
