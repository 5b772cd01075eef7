// Browser test of the history page against rows the program really wrote: scripts/e2e runs one
// self-test dictation on the program's profile before starting it, which leaves a local row with
// its recording.
//
//   VELLORAND_E2E_URL=http://127.0.0.1:<port> VELLORAND_E2E_TOKEN=<token> node tests/e2e/history.e2e.mjs
//
// VELLORAND_E2E_SCREENSHOTS chooses the screenshot folder (default: a new temporary folder).
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TIMEOUT_MS, check, hasText, openContext, openSection, openWindow, run, step } from './harness.mjs';

const base = process.env.VELLORAND_E2E_URL?.replace(/\/+$/, '');
const token = process.env.VELLORAND_E2E_TOKEN;
if (!base || !token) throw new Error('VELLORAND_E2E_URL and VELLORAND_E2E_TOKEN are required');

// The dev service's reply to the self-test's upload.
const ROW_TEXT = 'Dev service transcription of recording.ogg';

const TEXTS = {
  fr: {
    syncMarks: ['Dans le cloud'],
    thisComputer: 'Cet ordinateur',
    noMatch: 'Aucune transcription ne correspond aux filtres.',
    empty: 'Aucune transcription pour le moment',
    copy: 'Copier la transcription',
    deleteSelected: 'Supprimer la sélection',
    deleteAction: 'Supprimer',
    source: 'Source',
  },
  en: {
    syncMarks: ['In the cloud'],
    deleteEverywhere: 'Everywhere',
    thisComputer: 'This computer',
    noMatch: 'No transcription matches the filters.',
    empty: 'No transcriptions yet',
    copy: 'Copy transcription',
    deleteSelected: 'Delete selected',
    deleteAction: 'Delete',
    source: 'Source',
  },
};

const rowOf = (page) => page.locator('.history-row').filter({ hasText: ROW_TEXT });
const invoke = (page, command, args = {}) =>
  page.evaluate(([c, a]) => window.__VELLORAND_BRIDGE__.invoke(c, a), [command, args]);

async function openHistory(context, problems) {
  const main = await openWindow(context, base, token, 'main', problems);
  await openSection(main, 'historique');
  await main.locator('#history-title').waitFor({ timeout: TIMEOUT_MS });
  return main;
}

/** The dictation's row, with this computer as its source, pushed to the dev service's cloud copy. */
async function checkListed(main, texts) {
  await rowOf(main).first().waitFor({ timeout: TIMEOUT_MS });
  check((await rowOf(main).count()) === 1, 'the self-test row is listed more than once');
  const row = rowOf(main).first();
  const mark = (await row.locator('.history-sync').textContent())?.trim();
  check(texts.syncMarks.includes(mark), `sync mark: ${mark}`);
  // A row in the cloud names its device as the service lists it: this computer's label. The device
  // list answers after the rows, so the name may come a moment later.
  const config = await invoke(main, 'get_backend_config');
  const label = (config?.device_label ?? '').trim();
  const isThisComputer = (source) => source.includes(texts.thisComputer) || (label !== '' && source === label);
  const sourceOf = async () => (await row.locator('.history-source').textContent())?.trim() ?? '';
  const deadline = Date.now() + TIMEOUT_MS;
  while (!isThisComputer(await sourceOf()) && Date.now() < deadline) await main.waitForTimeout(100);
  const source = await sourceOf();
  check(isThisComputer(source), `source is not this computer: ${source}`);
  check((await row.locator('.history-stats').textContent())?.includes('.ogg'), 'no recording file name');
}

async function main() {
  const shots = process.env.VELLORAND_E2E_SCREENSHOTS || (await mkdtemp(join(tmpdir(), 'vellorand-e2e-shots-')));
  await mkdir(shots, { recursive: true });
  const profiles = await mkdtemp(join(tmpdir(), 'vellorand-e2e-profiles-'));
  try {
    // --- French: the list, its filters and copying ------------------------------------------
    const problems = [];
    const fr = await openContext('fr-FR', profiles);
    try {
      const page = await openHistory(fr, problems);
      const t = TEXTS.fr;
      await step('fr: the self-test dictation is listed as a cloud row with its recording', () => checkListed(page, t));
      await page.screenshot({ path: join(shots, 'history-fr.png'), fullPage: true });

      await step('fr: the text filter queries the history again', async () => {
        const search = page.getByRole('searchbox');
        await search.fill('absent-from-every-row');
        await hasText(page, '.hint', t.noMatch);
        await search.fill('recording.ogg');
        await rowOf(page).first().waitFor({ timeout: TIMEOUT_MS });
        await page.getByRole('button', { name: /recording\.ogg/ }).click();
        check((await page.getByRole('searchbox').inputValue()) === '', 'the search chip did not clear the search');
      });

      await step('fr: scope "other" hides the local row, "this" shows it', async () => {
        const scope = page.getByRole('combobox', { name: t.source });
        await scope.selectOption('other');
        await rowOf(page).first().waitFor({ state: 'detached', timeout: TIMEOUT_MS });
        await page.screenshot({ path: join(shots, 'history-fr-other.png'), fullPage: true });
        await scope.selectOption('this');
        await rowOf(page).first().waitFor({ timeout: TIMEOUT_MS });
        await scope.selectOption('all');
      });

      await step('fr: copying puts the transcription on the clipboard', async () => {
        await rowOf(page).first().getByRole('button', { name: t.copy }).click();
        await rowOf(page)
          .first()
          .getByRole('button', { name: `${t.copy} ✓` })
          .waitFor({ timeout: TIMEOUT_MS });
        const pasted = await invoke(page, 'clipboard_paste');
        check(typeof pasted === 'string' && pasted.startsWith(ROW_TEXT), `clipboard holds ${JSON.stringify(pasted)}`);
      });

      await step('fr: the feedback dialog’s suggestion is saved and made active', async () => {
        await rowOf(page).first().getByRole('button', { name: 'Améliorer ce résultat' }).click();
        const dialog = page.getByRole('dialog');
        await dialog.getByLabel('Passage concerné').fill('Transcription du service de développement');
        await dialog.getByRole('button', { name: 'Proposer une instruction' }).click();
        const suggestion = dialog.getByLabel('Instruction proposée');
        await suggestion.waitFor({ timeout: TIMEOUT_MS });
        const content = (await suggestion.inputValue()).trim();
        check(content.includes('Transcription du service de développement'), `suggestion: ${content}`);
        await page.screenshot({ path: join(shots, 'history-fr-feedback.png') });
        await dialog.getByRole('button', { name: 'Enregistrer l’instruction' }).click();
        await dialog.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
        const templates = await invoke(page, 'backend_list_instruction_templates');
        const saved = templates.find((item) => item.content === content);
        check(saved && saved.scope === 'all', `no template for the suggestion in ${JSON.stringify(templates)}`);
        const settings = await invoke(page, 'get_instruction_settings');
        check(settings.apply_instructions === true, 'instructions are not applied');
        check(
          settings.active_template_ids.includes(saved.id),
          `template ${saved.id} not active: ${JSON.stringify(settings)}`,
        );
      });

      await step('fr: no console errors', async () => check(problems.length === 0, problems.join('\n')));
    } finally {
      await fr.close();
    }

    // --- English: the same row, then its deletion -------------------------------------------
    const enProblems = [];
    const en = await openContext('en-US', profiles);
    try {
      const page = await openHistory(en, enProblems);
      const t = TEXTS.en;
      await step('en: the self-test dictation is listed with its mark', () => checkListed(page, t));
      await page.screenshot({ path: join(shots, 'history-en.png'), fullPage: true });

      await step('en: the row is deleted here and in the cloud after both questions', async () => {
        await rowOf(page).first().getByRole('checkbox').check();
        await page.getByRole('button', { name: t.deleteSelected }).click();
        const dialog = page.getByRole('dialog');
        await dialog.waitFor({ timeout: TIMEOUT_MS });
        await page.screenshot({ path: join(shots, 'history-en-delete.png') });
        await dialog.getByRole('button', { name: t.deleteAction, exact: true }).click();
        // In the cloud: a second question asks where to delete it.
        await page.getByRole('dialog').getByRole('button', { name: t.deleteEverywhere, exact: true }).click();
        await rowOf(page).first().waitFor({ state: 'detached', timeout: TIMEOUT_MS });
        const left = await invoke(page, 'history_list', { filters: null });
        check(
          Array.isArray(left) && !left.some((r) => r.transcribed_text?.startsWith(ROW_TEXT)),
          'the row is still in the history',
        );
        await hasText(page, '.history-empty', t.empty);
      });

      await step('en: no console errors', async () => check(enProblems.length === 0, enProblems.join('\n')));
    } finally {
      await en.close();
    }
  } finally {
    await rm(profiles, { recursive: true, force: true });
  }
  console.log(`# screenshots written to ${shots}`);
}

run(main);
