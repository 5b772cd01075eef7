// Browser test of the mobile dictation listener, the file transcription section and the bug-report
// dialog against the program, the dev service and the WebSocket server in front of it, in French and
// in English: the Home card connects; a "prepare_context" and the same "final_text_ready" sent twice
// leave one "presence", one "context_ready", one "claim" and one "ack" at the server; the WAV of
// scripts/e2e is transcribed by the dev service; a report with a pasted PNG and a history row is
// uploaded.
//
//   VELLORAND_E2E_URL=... VELLORAND_E2E_TOKEN=... VELLORAND_E2E_REMOTE_CONTROL_URL=... \
//   VELLORAND_E2E_WAV=... node tests/e2e/mobile-files.e2e.mjs
//
// scripts/e2e sets these.
import { basename, join } from 'node:path';
import {
  TIMEOUT_MS,
  catalogue,
  check,
  hasText,
  openContext,
  openWindow,
  runPerLanguage,
  send,
  step,
} from './harness.mjs';

const CONTROL = process.env.VELLORAND_E2E_REMOTE_CONTROL_URL;
const WAV = process.env.VELLORAND_E2E_WAV;
if (!CONTROL || !WAV)
  throw new Error('VELLORAND_E2E_REMOTE_CONTROL_URL and VELLORAND_E2E_WAV are required (scripts/e2e)');

async function control(method, path, body) {
  const response = await fetch(CONTROL + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status}`);
  return response.json();
}

async function until(what, probe) {
  const deadline = Date.now() + TIMEOUT_MS;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

/** What the listener of connection `id` sent, as parsed frames. */
async function sentBy(id) {
  return (await control('GET', '/received')).filter((r) => r.connection === id).map((r) => r.frame);
}

const LANGUAGES = [
  { locale: 'fr-FR', lang: 'fr' },
  { locale: 'en-US', lang: 'en' },
];

// A 1×1 transparent PNG, as a screenshot pasted from the clipboard would be.
const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

runPerLanguage(LANGUAGES, async (run, { locale, lang }) => {
  const text = await catalogue(lang);
  const problems = [];
  const context = await openContext(locale, run.profiles);
  try {
    const page = await openWindow(context, run.base, run.token, 'main', problems);
    const card = page.locator('.remote-dictation');
    let connection = null;

    await step(`${lang}: the mobile dictation card reaches "connected"`, async () => {
      await page.locator('button[data-section="accueil"]').click();
      const ready = `${text['remoteDictation.status.connected']} · ${text['remoteDictation.message.ready']}`;
      await hasText(page, '.remote-dictation .remote-status', ready);
      // The previous language's page has gone: one listener is left, this page's.
      const connections = await until('one open listener', async () => {
        const open = await control('GET', '/connections');
        return open.length === 1 ? open : null;
      });
      connection = connections[0].id;
      check(typeof connections[0].device_id === 'string' && connections[0].device_id !== '', 'no device id');
      await card.locator('.card-toggle').click();
      await hasText(page, '.remote-dictation .remote-toggle', text['remoteDictation.stop']);
    });
    await card.screenshot({ path: join(run.shots, `mobile-dictation-card-${lang}.png`) });

    await step(`${lang}: a dictation from the phone is prepared, inserted and acknowledged once`, async () => {
      check(connection !== null, 'not connected');
      const id = `rd-${lang}-${Date.now()}`;
      await control('POST', '/send', { type: 'prepare_context', remote_dictation_id: id, workflow_id: `wf-${lang}` });
      await until('"context_ready"', async () => (await sentBy(connection)).some((f) => f.type === 'context_ready'));
      const final = { type: 'final_text_ready', remote_dictation_id: id, text: `  Texte du téléphone ${lang}  ` };
      await control('POST', '/send', final);
      await control('POST', '/send', final);
      await until('the acknowledgement', async () => (await sentBy(connection)).some((f) => f.type === 'ack'));
      await hasText(page, '.remote-dictation .remote-status', text['remoteDictation.message.inserted']);
      // Frames are handled in order: once this one is answered, both copies above have been seen.
      await control('POST', '/send', {
        type: 'prepare_context',
        remote_dictation_id: `${id}-marker`,
        workflow_id: null,
      });
      await until('the marker', async () =>
        (await sentBy(connection)).some((f) => f.remote_dictation_id === `${id}-marker`),
      );
      const frames = (await sentBy(connection)).filter((f) => f.type === 'presence' || f.remote_dictation_id === id);
      const count = (type) => frames.filter((f) => f.type === type).length;
      check(count('presence') === 1, `presence frames: ${count('presence')}`);
      check(count('context_ready') === 1, `context_ready frames: ${count('context_ready')}`);
      check(count('claim') === 1, `claim frames: ${count('claim')}`);
      const acks = frames.filter((f) => f.type === 'ack');
      check(
        acks.length === 1 && acks[0].status === 'inserted' && acks[0].error === null,
        `acks: ${JSON.stringify(acks)}`,
      );
      const ready = frames.find((f) => f.type === 'context_ready');
      check(
        ready.workflow_id === `wf-${lang}` && ready.raw_context && typeof ready.raw_context === 'object',
        JSON.stringify(ready),
      );
    });

    await step(`${lang}: a requested file is preselected and transcribed by the dev service`, async () => {
      await send(page, 'request_transcription', { path: WAV });
      await hasText(page, 'h1', text['nav.transcribe']);
      const nameField = page.getByLabel(text['transcribe.fileNameLabel']);
      await page.waitForFunction(
        (expected) => document.querySelector('.transcribe-form input[type="text"]')?.value === expected,
        basename(WAV),
        { timeout: TIMEOUT_MS },
      );
      check((await nameField.inputValue()) === basename(WAV), 'the name is not preselected');
      await page.locator('.transcribe-form button[type="submit"]').click();
      await hasText(page, '.transcribe-result', `Dev service transcription of ${basename(WAV)}`);
      check((await page.locator('.error-notice').count()) === 0, 'an error notice is shown');
    });
    await page.screenshot({ path: join(run.shots, `transcribe-${lang}.png`) });

    await step(`${lang}: a bug report with a pasted image and a history row is uploaded`, async () => {
      await page.locator('button[data-section="historique"]').click();
      const firstRow = page.locator('.history-row').first();
      await firstRow.waitFor({ timeout: TIMEOUT_MS });
      await firstRow.locator('input[type="checkbox"]').check();
      await page.getByRole('button', { name: text['bugReport.cta'] }).click();
      const dialog = page.getByRole('dialog');
      await dialog.locator('.report-row.selected').first().waitFor({ timeout: TIMEOUT_MS });
      await dialog.locator('input[name="title"]').fill(`Rapport ${lang}`);
      await dialog.locator('textarea[name="description"]').fill('Le texte n’arrive pas dans Word.');
      await dialog.locator('textarea[name="description"]').evaluate((area, base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const data = new DataTransfer();
        data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
        area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      }, PNG_BASE64);
      await hasText(page, '.bug-report .attachment-name', 'image.png');
      await dialog.getByRole('button', { name: text['bugReport.submit'] }).click();
      const prefix = text['bugReport.successReportId'].split('{id}')[0];
      await hasText(page, '.bug-report .report-id', prefix);
      const shown = (await dialog.locator('.report-id').innerText()).slice(prefix.length).trim();
      check(/^[0-9a-f-]{36}$/.test(shown), `report id: ${shown}`);
    });
    await page.screenshot({ path: join(run.shots, `bug-report-${lang}.png`) });

    await step(`${lang}: no console errors`, async () => {
      check(problems.length === 0, problems.join('\n'));
    });
  } finally {
    await context.close();
  }
});
