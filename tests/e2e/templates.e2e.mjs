// Browser test of the instructions, context and templates sections against the program and the
// dev service (whose fourth profile dictates with templates), in French and in English: an
// instruction created, edited and made active; a context term added and removed; the organisation's
// templates listed; a dictation warning turned into a template through the draft dialog; export and
// import of the personal templates.
//
//   VELLORAND_E2E_URL=... VELLORAND_E2E_TOKEN=... node tests/e2e/templates.e2e.mjs
//
// scripts/e2e sets these; the fake shell cannot stand in, since the test reads back what it stored.
import { join } from 'node:path';
import {
  TIMEOUT_MS,
  call,
  catalogue,
  check,
  hasText,
  openContext,
  openWindow,
  run,
  send,
  startRun,
  step,
} from './harness.mjs';

const ORG_TEMPLATE = 'Radio du thorax';

async function openSection(page, id, title) {
  await page.locator(`button[data-section="${id}"]`).click();
  await hasText(page, 'h1', title);
}

/** Whether the text appears in the page's body, waiting for it to come or go. */
async function shown(page, text, state = 'visible') {
  await page.getByText(text, { exact: true }).first().waitFor({ state, timeout: TIMEOUT_MS });
}

async function instructions(page, t, lang, shots) {
  const name = `E2E ${lang} instruction`;
  await step(`${lang}: an instruction is created, edited and made active`, async () => {
    await openSection(page, 'instructions', t['nav.instructions']);
    await page.locator('[name="instruction_name"]').fill(name);
    await page.locator('[name="instruction_content"]').fill('Écris les nombres en chiffres.');
    await page.locator('[name="instruction_submit"]').click();
    const card = page.locator('.instruction-list li').filter({ hasText: name });
    await card.waitFor({ timeout: TIMEOUT_MS });
    await card.getByRole('button', { name: t['macros.edit'] }).click();
    await page.locator('[name="instruction_content"]').fill('Utilise le vouvoiement.');
    await page.locator('[name="instruction_submit"]').click();
    await card.filter({ hasText: 'Utilise le vouvoiement.' }).waitFor({ timeout: TIMEOUT_MS });
    await card.getByRole('checkbox').check();
    await hasText(page, '.last-saved', t['instructions.lastSaved'].split('{')[0].trim());
    const listed = await call(page, 'backend_list_instruction_templates');
    const saved = listed.find((item) => item.name === name);
    const settings = await call(page, 'get_instruction_settings');
    check(saved && settings.active_template_ids.includes(saved.id), `not active: ${JSON.stringify(settings)}`);
    await page.screenshot({ path: join(shots, `instructions-${lang}.png`), fullPage: true });
  });
}

async function context(page, t, lang, shots) {
  const term = `Vellorand${lang.toUpperCase()}`;
  await step(`${lang}: a context term is added, then removed`, async () => {
    await openSection(page, 'contexte', t['nav.context']);
    await page.locator('[name="context_terms"]').fill(`${term}; `);
    await page.locator('[name="context_add"]').click();
    await shown(page, term);
    await page.screenshot({ path: join(shots, `context-${lang}.png`), fullPage: true });
    await page.getByRole('button', { name: `${t['context.remove']} ${term}` }).click();
    await shown(page, term, 'detached');
  });
}

async function templates(page, t, lang, shots) {
  await step(`${lang}: the templates section lists the organisation's templates`, async () => {
    await openSection(page, 'modeles', t['nav.macros']);
    const card = page.locator('[data-org-template]').filter({ hasText: ORG_TEMPLATE });
    await card.waitFor({ timeout: TIMEOUT_MS });
    check((await card.textContent()).includes(t['macros.badgeReadOnly']), 'the organisation template is not read-only');
    await page.screenshot({ path: join(shots, `templates-${lang}.png`), fullPage: true });
  });
}

async function draftFromWarning(page, t, shots) {
  const name = 'Compte rendu genou e2e';
  await step('fr: a dictation warning leads through the draft dialog to a new template', async () => {
    await page.locator('button[data-section="accueil"]').click();
    await send(page, 'transcription_result', { text: 'x', warnings: [{ type: 'unknown_macro', message: name }] });
    await page.getByRole('button', { name: t['macros.createFromWarning'] }).click();
    const dialog = page.getByRole('dialog', { name: t['macros.draftTitle'] });
    await dialog.waitFor({ timeout: TIMEOUT_MS });
    await dialog.locator('[name="macro_content"]').fill('Genou [côté] : pas d’épanchement.');
    await page.screenshot({ path: join(shots, 'template-draft-fr.png') });
    await dialog.locator('[name="draft_create"]').click();
    await dialog.waitFor({ state: 'detached', timeout: TIMEOUT_MS });
    await hasText(page, 'h1', t['nav.macros']);
    await page.locator('[data-template-id]').filter({ hasText: name }).waitFor({ timeout: TIMEOUT_MS });
  });

  await step('fr: the export is downloaded as "modeles-vellorand.json"', async () => {
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('[name="macro_export"]').click(),
    ]);
    check(download.suggestedFilename() === 'modeles-vellorand.json', `file name ${download.suggestedFilename()}`);
  });

  await step('fr: an import creates its one valid template and skips the one without wordings', async () => {
    const before = (await call(page, 'backend_list_dictation_macros')).length;
    const file = [
      { name: 'Import e2e', triggers: ['import e2e'], content: 'Texte importé.' },
      { name: 'Sans déclencheur', triggers: [], content: 'Ignoré.' },
    ];
    await page.locator('[name="macro_import_file"]').setInputFiles({
      name: 'modeles.json',
      mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify(file)),
    });
    await page.locator('[data-template-id]').filter({ hasText: 'Import e2e' }).waitFor({ timeout: TIMEOUT_MS });
    const after = await call(page, 'backend_list_dictation_macros');
    check(after.length === before + 1, `${after.length - before} templates created`);
  });
}

async function main() {
  const runInfo = await startRun();
  try {
    for (const [locale, lang] of [
      ['fr-FR', 'fr'],
      ['en-US', 'en'],
    ]) {
      const t = await catalogue(lang);
      const problems = [];
      const browser = await openContext(locale, runInfo.profiles);
      try {
        const page = await openWindow(browser, runInfo.base, runInfo.token, 'main', problems);
        await instructions(page, t, lang, runInfo.shots);
        await context(page, t, lang, runInfo.shots);
        await templates(page, t, lang, runInfo.shots);
        if (lang === 'fr') await draftFromWarning(page, t, runInfo.shots);
        await step(`${lang}: no console errors`, async () => check(problems.length === 0, problems.join('\n')));
      } finally {
        await browser.close();
      }
    }
  } finally {
    await runInfo.close();
  }
}

run(main);
