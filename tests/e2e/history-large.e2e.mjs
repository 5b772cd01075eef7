// Browser test of the history and configuration pages on a history a daily user has: over a thousand
// rows of this computer, and older rows of other devices pulled from the dev service (one tablet, and
// one phone known under two device ids with the same name), in French at the smallest window size
// (940×620) and in English at 1280×800. The rows are written into the program's history database
// and the service's cloud copy before the pages open, and removed afterwards.
//
//   VELLORAND_E2E_URL=... VELLORAND_E2E_TOKEN=... VELLORAND_E2E_SERVICE_URL=... node tests/e2e/history-large.e2e.mjs
//
// scripts/e2e sets these; the fake shell cannot stand in, since the rows live in the program's database.
import { execFileSync } from 'node:child_process';
import { copyFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import {
  TIMEOUT_MS,
  call,
  catalogue,
  check,
  driveByKeyboard,
  openContext,
  openWindow,
  run,
  startRun,
  step,
} from './harness.mjs';

const RUNS = [
  { locale: 'fr-FR', lang: 'fr', viewport: { width: 940, height: 620 } },
  { locale: 'en-US', lang: 'en', viewport: { width: 1280, height: 800 } },
];

const LOCAL_ROWS = 1008;
/** The model name of every seeded local row: what the clean-up deletes by. */
const MODEL = 'e2e-bulk';
const NOT_INSERTED_TEXT = 'Texte dicté e2e que l’insertion n’a pas placé';
const FOCUS_ERROR = 'failed_focus_original_target: missing cached target window';
const LONG_WORD = 'Anticonstitutionnellement'.repeat(16);
/** Other devices' rows, ten days old: far older than this computer's newest 200. The labels travel as
 * HTTP headers, which carry ASCII here. */
const OTHER_DEVICES = [
  { id: 'e2e-tablet', label: 'Tablette e2e', rows: 2 },
  { id: 'e2e-phone-1', label: 'Phone e2e', rows: 1 },
  { id: 'e2e-phone-2', label: 'Phone e2e', rows: 1 },
];
const OTHER_ROWS = OTHER_DEVICES.reduce((sum, d) => sum + d.rows, 0);
const cloudIds = OTHER_DEVICES.flatMap((d) => Array.from({ length: d.rows }, (_, i) => `${d.id}-item-${i + 1}`));

/** Instructions and templates enough to push an "Edit" button far from its editor. */
const EDITABLE = 7;
const EDIT_NAME = 'E2E edit';

function sqlite(db, sql, json = false) {
  const out = execFileSync('sqlite3', [...(json ? ['-json'] : []), db], { input: `.timeout 10000\n${sql}` });
  return json ? JSON.parse(out.toString() || '[]') : out.toString();
}

const sqlText = (text) => `'${text.replaceAll("'", "''")}'`;

/**
 * The history as a daily user has it: the bulk of ordinary rows, then, newest, a row whose text was
 * not inserted, two failed uploads (one whose recording exists, one whose recording is gone) and a
 * row holding one long unbroken word. Returns the failed rows' ids by kind.
 */
function seedLocal(db, kept, gone) {
  const minutesAgo = (m) => `strftime('%Y-%m-%d %H:%M:%S', 'now', '-${m} minutes')`;
  sqlite(
    db,
    `BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${LOCAL_ROWS - 1})
INSERT INTO Transcriptions (transcribed_text, stt_model_used, timestamp, duration_seconds, sync_status)
  SELECT 'Dictée e2e numéro ' || i, '${MODEL}', strftime('%Y-%m-%d %H:%M:%S', 'now', '-' || (i + 10) || ' minutes'), 12.5, 'local' FROM n;
INSERT INTO Transcriptions (transcribed_text, stt_model_used, timestamp, duration_seconds, sync_status)
  VALUES (${sqlText(LONG_WORD)}, '${MODEL}', ${minutesAgo(5)}, 3, 'local');
INSERT INTO AudioRecordings (file_path, timestamp_start, duration_seconds)
  VALUES (${sqlText(kept)}, ${minutesAgo(3)}, 1), (${sqlText(gone)}, ${minutesAgo(2)}, 1);
INSERT INTO Transcriptions (audio_recording_id, transcribed_text, stt_model_used, timestamp, sync_status, transcription_status, transcription_error)
  VALUES
  (NULL, ${sqlText(NOT_INSERTED_TEXT)}, '${MODEL}', ${minutesAgo(1)}, 'local', 'failed', ${sqlText(FOCUS_ERROR)}),
  ((SELECT id FROM AudioRecordings WHERE file_path = ${sqlText(kept)}), NULL, '${MODEL}', ${minutesAgo(3)}, 'local', 'failed', 'upload: e2e kept'),
  ((SELECT id FROM AudioRecordings WHERE file_path = ${sqlText(gone)}), NULL, '${MODEL}', ${minutesAgo(2)}, 'local', 'failed', 'upload: e2e gone');
COMMIT;`,
  );
  const rows = sqlite(
    db,
    `SELECT id, transcription_error AS error FROM Transcriptions WHERE stt_model_used = '${MODEL}' AND transcription_status = 'failed'`,
    true,
  );
  const idOf = (error) => rows.find((r) => r.error === error)?.id;
  return { notInserted: idOf(FOCUS_ERROR), kept: idOf('upload: e2e kept'), gone: idOf('upload: e2e gone') };
}

/** The other devices' rows, put into the service's cloud copy as each device would have. */
async function pushOtherDevices(service) {
  const tenDaysAgo = new Date(Date.now() - 10 * 86_400_000);
  let n = 0;
  for (const device of OTHER_DEVICES) {
    for (let i = 1; i <= device.rows; i += 1) {
      n += 1;
      const id = `${device.id}-item-${i}`;
      const reply = await fetch(`${service}/sync/push`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'x-device-id': device.id, 'x-device-label': device.label },
        body: JSON.stringify({
          id,
          retention_days: 30,
          content: { text: `Dictée de ${device.label} ${i}` },
          metadata: {
            original_timestamp: new Date(tenDaysAgo.getTime() - n * 60_000).toISOString(),
            duration_seconds: 234,
          },
        }),
      });
      check(reply.ok, `push of ${id}: ${reply.status}`);
    }
  }
}

async function cleanUp(db, service, files) {
  for (const id of cloudIds) await fetch(`${service}/sync/${id}`, { method: 'DELETE' }).catch(() => {});
  const ids = cloudIds.map(sqlText).join(', ');
  sqlite(
    db,
    `DELETE FROM Transcriptions WHERE stt_model_used = '${MODEL}' OR sync_id IN (${ids});
DELETE FROM AudioRecordings WHERE file_path IN (${files.map(sqlText).join(', ')});`,
  );
  for (const file of files) await rm(file, { force: true });
}

/** The commands the page sends from now on, by name. */
function countCommands(page) {
  const counts = {};
  const onRequest = (request) => {
    if (!request.url().endsWith('/ipc/invoke')) return;
    const cmd = JSON.parse(request.postData() ?? '{}').cmd;
    counts[cmd] = (counts[cmd] ?? 0) + 1;
  };
  page.on('request', onRequest);
  return { counts, stop: () => page.off('request', onRequest) };
}

const rows = (page) => page.locator('.history-row');
const rowById = (page, id) => page.locator(`.history-row[data-row-id="${id}"]`);
const shownIds = (page) => rows(page).evaluateAll((els) => els.map((el) => Number(el.dataset.rowId)));
const fill = (text, params) => Object.entries(params).reduce((s, [k, v]) => s.replaceAll(`{${k}}`, String(v)), text);

/** Waits until the list shows `count` rows. */
async function listed(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('.history-row').length === n, count, {
    timeout: TIMEOUT_MS,
  });
}

async function noSidewaysScroll(page, where) {
  const { scroll, width } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    width: document.documentElement.clientWidth,
  }));
  check(scroll <= width, `${where}: the page is ${scroll} px wide in a ${width} px window`);
}

/** The element is drawn inside the window. */
async function inView(page, locator, what) {
  const box = await locator.boundingBox();
  const { height } = page.viewportSize();
  check(box && box.y >= 0 && box.y + Math.min(box.height, 40) <= height, `${what} is outside the window (y=${box?.y})`);
}

async function openHistory(page) {
  await page.locator('button[data-section="historique"]').click();
  await page.locator('#history-title').waitFor({ timeout: TIMEOUT_MS });
}

async function historyPage(page, t, lang, seeded, shot) {
  await step(
    `${lang}: opening the history runs one list query and one device list, and shows the newest 200`,
    async () => {
      await page.locator('button[data-section="accueil"]').click();
      const sent = countCommands(page);
      await openHistory(page);
      await listed(page, 200);
      // Long enough for a second query, if the pull's own update started one.
      await page.waitForTimeout(1500);
      sent.stop();
      check(sent.counts.history_list === 1, `history_list ran ${sent.counts.history_list} times`);
      check(sent.counts.sync_list_devices === 1, `sync_list_devices ran ${sent.counts.sync_list_devices} times`);
      await page.locator('.history-more').filter({ hasText: t['history.olderExist'] }).waitFor({ timeout: TIMEOUT_MS });
      check((await page.locator('.history-count').innerText()).includes('200'), 'the count does not say 200');
      await shot('history');
    },
  );

  await step(`${lang}: "Show 200 more" adds the next 200 rows`, async () => {
    const first = await shownIds(page);
    await page.getByRole('button', { name: fill(t['history.loadMore'], { count: 200 }) }).click();
    await listed(page, 400);
    const all = await shownIds(page);
    check(JSON.stringify(all.slice(0, 200)) === JSON.stringify(first), 'the first 200 rows changed');
    check(new Set(all).size === 400, 'rows are listed twice');
  });

  await step(`${lang}: no sideways scrolling, with a long unbroken word in a row`, async () => {
    await page
      .locator('.history-row')
      .filter({ hasText: LONG_WORD.slice(0, 50) })
      .first()
      .waitFor({ timeout: TIMEOUT_MS });
    await noSidewaysScroll(page, 'history');
  });

  await step(`${lang}: a row says what happened, and "audio kept" only where the recording exists`, async () => {
    const notInserted = rowById(page, seeded.notInserted);
    await notInserted
      .locator('.history-outcome')
      .filter({ hasText: t['history.notInserted'] })
      .waitFor({ timeout: TIMEOUT_MS });
    const said = await notInserted.innerText();
    check(said.includes(t['history.notInserted.focus']), `no reason in words: ${said}`);
    check(!said.includes('failed_focus_original_target'), 'the reason code is on screen');
    check(!said.includes(t['history.transcriptionFailed']), 'the row says the transcription failed');
    check(said.includes(NOT_INSERTED_TEXT), 'the text is not shown');
    check(
      await notInserted.getByRole('button', { name: t['history.copyTranscription'] }).isVisible(),
      'no copy button',
    );
    const cases = [
      {
        id: seeded.kept,
        says: 'history.transcriptionFailedBody',
        not: 'history.transcriptionFailedNoAudio',
        retry: true,
      },
      {
        id: seeded.gone,
        says: 'history.transcriptionFailedNoAudio',
        not: 'history.transcriptionFailedBody',
        retry: false,
      },
    ];
    for (const c of cases) {
      const text = await rowById(page, c.id).innerText();
      check(text.includes(t[c.says]) && !text.includes(t[c.not]), `row ${c.id} says: ${text}`);
      const retry = await rowById(page, c.id).getByRole('button', { name: t['history.retranscribe'] }).count();
      check(retry === (c.retry ? 1 : 0), `row ${c.id}: ${retry} retranscribe buttons`);
    }
    await notInserted.scrollIntoViewIfNeeded();
    await shot('history-outcomes');
  });

  await step(`${lang}: the feedback dialog says what is missing while it cannot suggest`, async () => {
    await rowById(page, seeded.notInserted).getByRole('button', { name: t['feedback.cta'] }).click();
    const dialog = page.getByRole('dialog');
    const generate = dialog.getByRole('button', { name: t['feedback.generate'] });
    check(await generate.isDisabled(), 'a suggestion can be asked for with nothing changed');
    const reason = await generate.getAttribute('aria-describedby');
    const said = reason ? await page.locator(`#${reason}`).innerText() : '';
    check(said === t['feedback.errorContext'], `the greyed button is described by "${said}"`);
    await shot('feedback-disabled');
    await dialog.getByLabel(t['feedback.comment.label']).fill('Les nombres en chiffres');
    check(await generate.isEnabled(), 'a comment does not enable the suggestion');
    check((await generate.getAttribute('aria-describedby')) === null, 'the enabled button still has a reason');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
  });

  await step(`${lang}: the template draft dialog's main button is in view without scrolling it`, async () => {
    await rowById(page, seeded.notInserted).getByRole('button', { name: t['macros.createFromDictation'] }).click();
    const dialog = page.getByRole('dialog', { name: t['macros.draftTitle'] });
    await dialog.waitFor({ timeout: TIMEOUT_MS });
    await inView(page, dialog.locator('[name="draft_create"]'), 'the create button');
    await shot('template-draft');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
  });

  await step(`${lang}: the row's feedback and template draft dialogs by keyboard`, async () => {
    const row = rowById(page, seeded.notInserted);
    await driveByKeyboard(page, row.getByRole('button', { name: t['feedback.cta'] }), 'feedback');
    await driveByKeyboard(page, row.getByRole('button', { name: t['macros.createFromDictation'] }), 'template draft');
  });

  // Each filter reaches rows far older than the newest 200.
  const source = page.getByRole('combobox', { name: t['history.table.source'] });
  const filters = [
    { choose: t['history.filter.other'], count: OTHER_ROWS, from: OTHER_DEVICES.map((d) => d.label) },
    { choose: 'Tablette e2e', count: 2, from: ['Tablette e2e'] },
    // One name, two device ids: the entry holds both.
    { choose: 'Phone e2e', count: 2, from: ['Phone e2e'] },
  ];
  for (const filter of filters) {
    await step(
      `${lang}: the source "${filter.choose}" lists its ${filter.count} rows of the whole history`,
      async () => {
        await source.selectOption({ label: filter.choose });
        // The previous filter may have shown as many rows: wait for this one's sources.
        const sourcesAre = ({ count, from }) => {
          const names = [...document.querySelectorAll('.history-row .history-source')].map((el) =>
            el.textContent.trim(),
          );
          return names.length === count && names.every((n) => from.includes(n));
        };
        await page.waitForFunction(sourcesAre, filter, { timeout: TIMEOUT_MS }).catch(async () => {
          throw new Error(
            `sources: ${(await page.locator('.history-row .history-source').allInnerTexts()).join(', ')}`,
          );
        });
        check((await page.locator('.history-more').count()) === 0, 'more rows are offered');
      },
    );
  }

  await step(`${lang}: the bug-report dialog lists exactly the selected rows`, async () => {
    await source.selectOption({ label: t['history.filter.other'] });
    await listed(page, OTHER_ROWS);
    await page.getByRole('checkbox', { name: t['history.selectAll'] }).check();
    const selected = await shownIds(page);
    await page.getByRole('button', { name: t['bugReport.cta'] }).click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor({ timeout: TIMEOUT_MS });
    const listedIds = await dialog
      .locator('.report-row')
      .evaluateAll((els) => els.map((el) => Number(el.dataset.rowId)));
    check(
      JSON.stringify([...listedIds].sort()) === JSON.stringify([...selected].sort()),
      `dialog lists ${listedIds}, selected ${selected}`,
    );
    const ticked = await dialog.locator('.report-row input[type="checkbox"]:checked').count();
    check(ticked === OTHER_ROWS, `${ticked} rows ticked`);
    // The durations read as in the history, in the page's language.
    const duration = lang === 'en' ? '3m 54s' : '3 min 54 s';
    const dialogText = (await dialog.innerText()).replace(/\u00a0/g, ' ');
    check(dialogText.includes(duration), `the duration is not written "${duration}" as in the history`);
    await inView(page, dialog.locator('.dialog-actions button[type="submit"]'), 'the send button');
    await shot('bug-report-rows');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await source.selectOption('all');
    await listed(page, 200);
  });
}

/**
 * Opens a section, then "Edit" on the test's card farthest from the editor (the first when the editor
 * is drawn below the list, the last when above): the editor comes into view with the focus in its
 * first field, which holds that card's name.
 */
async function editShowsEditor(page, t, lang, { section, card, farthest, field }) {
  await step(
    `${lang}: "Edit" on the ${farthest} card of ${section} shows its editor with the focus in it`,
    async () => {
      await page.locator(`button[data-section="${section}"]`).click();
      const cards = page.locator(card).filter({ hasText: EDIT_NAME });
      const target = farthest === 'first' ? cards.first() : cards.last();
      await target.waitFor({ timeout: TIMEOUT_MS });
      await target.scrollIntoViewIfNeeded();
      const input = page.locator(`[name="${field}"]`);
      const before = (await input.count()) > 0 ? await input.boundingBox() : null;
      const { height } = page.viewportSize();
      check(!before || before.y < 0 || before.y > height, `the ${field} field was in view before "Edit"`);
      const name = (await target.innerText()).match(new RegExp(`${EDIT_NAME} \\d+`))?.[0];
      await target.getByRole('button', { name: t['macros.edit'], exact: true }).click();
      await page.waitForFunction((n) => document.activeElement?.getAttribute('name') === n, field, {
        timeout: TIMEOUT_MS,
      });
      await inView(page, input, `the ${field} field`);
      check((await input.inputValue()) === name, `the editor holds ${await input.inputValue()}, not ${name}`);
    },
  );
}

/**
 * Every page at the smallest window size: nothing widens the document (the history holds the long
 * word), and no select is narrower than its longest option.
 */
async function everyPageFits(started, { locale, lang }) {
  await step(
    `${lang}: every page fits 940x620, with no sideways scrolling and no select cutting an option`,
    async () => {
      const context = await openContext(locale, started.profiles);
      try {
        const page = await openWindow(context, started.base, started.token, 'main', []);
        await page.setViewportSize({ width: 940, height: 620 });
        const sections = page.locator('button[data-section]');
        await sections.first().waitFor({ timeout: TIMEOUT_MS });
        const problems = [];
        for (const id of await sections.evaluateAll((els) => els.map((el) => el.dataset.section))) {
          await page.locator(`button[data-section="${id}"]`).click();
          await page.locator('h1').first().waitFor({ timeout: TIMEOUT_MS });
          if (id === 'historique') await listed(page, 200);
          const found = await page.evaluate(() => {
            const out = [];
            const { scrollWidth, clientWidth } = document.documentElement;
            if (scrollWidth > clientWidth) out.push(`${scrollWidth} px wide`);
            const measure = document.createElement('canvas').getContext('2d');
            for (const select of document.querySelectorAll('select')) {
              if (!select.offsetParent) continue;
              const style = getComputedStyle(select);
              measure.font = style.font;
              const longest = Math.max(...[...select.options].map((o) => measure.measureText(o.text).width));
              // The room for text: the box less its padding and the arrow's width (about 20 px).
              const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
              if (longest > room)
                out.push(`select ${select.name || select.getAttribute('aria-label')} cuts its longest option`);
            }
            return out;
          });
          problems.push(...found.map((f) => `${id}: ${f}`));
        }
        check(problems.length === 0, problems.join('\n'));
      } finally {
        await context.close();
      }
    },
  );
}

async function runLanguage(started, { locale, lang, viewport }, seeded) {
  const t = await catalogue(lang);
  const problems = [];
  const context = await openContext(locale, started.profiles);
  const shot = (name) => page.screenshot({ path: join(started.shots, `${name}-${lang}-${viewport.width}.png`) });
  let page;
  try {
    page = await openWindow(context, started.base, started.token, 'main', problems);
    await page.setViewportSize(viewport);
    await historyPage(page, t, lang, seeded, shot);
    await editShowsEditor(page, t, lang, {
      section: 'instructions',
      card: '.instruction-list [data-template-id]',
      farthest: 'first',
      field: 'instruction_name',
    });
    await editShowsEditor(page, t, lang, {
      section: 'modeles',
      card: '[data-template-id]',
      farthest: 'last',
      field: 'macro_name',
    });
    await step(`${lang}: no console errors`, async () => check(problems.length === 0, problems.join('\n')));
  } finally {
    await context.close();
  }
}

run(async () => {
  const started = await startRun();
  const service = process.env.VELLORAND_E2E_SERVICE_URL;
  if (!service) throw new Error('VELLORAND_E2E_SERVICE_URL is required');
  const setup = await openContext('fr-FR', started.profiles);
  const problems = [];
  const page = await openWindow(setup, started.base, started.token, 'main', problems);
  const paths = await call(page, 'get_runtime_storage_paths');
  const db = paths.history_db_path;
  const kept = join(paths.recordings_dir, 'e2e-kept.wav');
  const gone = join(paths.recordings_dir, 'e2e-gone.ogg');
  const created = { instructions: [], templates: [] };
  // An earlier test may have turned sync off: the other devices' rows come only through the pull.
  const syncBefore = await call(page, 'get_sync_settings');
  try {
    await call(page, 'set_sync_settings', { settings: { ...syncBefore, enabled: true } });
    await copyFile(process.env.VELLORAND_E2E_WAV, kept);
    const seeded = seedLocal(db, kept, gone);
    await pushOtherDevices(service);
    for (let i = 1; i <= EDITABLE; i += 1) {
      const content = `Consigne e2e ${i} : ${'écrire les nombres en chiffres. '.repeat(6)}`;
      created.instructions.push(
        (await call(page, 'backend_create_instruction_template', { name: `${EDIT_NAME} ${i}`, scope: 'all', content }))
          .id,
      );
      const macro = await call(page, 'backend_create_dictation_macro', {
        name: `${EDIT_NAME} ${i}`,
        triggers: [`e2e edit ${i}`],
        content,
      });
      created.templates.push(macro.id);
    }
    await setup.close();
    for (const language of RUNS) await runLanguage(started, language, seeded);
    for (const language of [...RUNS, { locale: 'nl-NL', lang: 'nl' }, { locale: 'de-DE', lang: 'de' }]) {
      await everyPageFits(started, language);
    }
  } finally {
    const again = await openContext('fr-FR', started.profiles);
    const cleaner = await openWindow(again, started.base, started.token, 'main', []);
    for (const id of created.instructions)
      await call(cleaner, 'backend_delete_instruction_template', { templateId: id }).catch(() => {});
    for (const id of created.templates)
      await call(cleaner, 'backend_delete_dictation_macro', { macroId: id }).catch(() => {});
    await call(cleaner, 'set_sync_settings', { settings: syncBefore }).catch(() => {});
    await again.close();
    await setup.close().catch(() => {});
    await cleanUp(db, service, [kept, gone]);
    await started.close();
  }
});
