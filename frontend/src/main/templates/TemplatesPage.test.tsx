import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import fr from '../../i18n/dictionaries/fr.json';
import { refreshLanguage } from '../../i18n';
import type { ServiceProfile } from '../../ipc';
import { ConfirmProvider } from '../../app/ConfirmDialog';
import { installFakeBridge, type Handler } from '../../test/fakeBridge';
import { setBrowserLanguages } from '../../test/setup';
import { TemplateDraftDialog, type DraftRequest } from './TemplateDraftDialog';
import { TemplatesPage } from './TemplatesPage';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

const PROFILES: ServiceProfile[] = [
  {
    id: 4,
    name: 'Radiologie',
    settings: {
      mode: 'medical_dictation',
      macros: [{ id: 'org-thorax', name: 'Thorax', triggers: ['radio thorax', 'thorax'], content: 'Radio normale' }],
      custom_vocabulary: ['IRM'],
    },
  },
];

const macro = (id: number, triggers = [`mot ${id}`], enabled = true) => ({
  id,
  name: `Modèle ${id}`,
  triggers,
  content: `Texte ${id}`,
  enabled,
});

function bridge(list: unknown[], handlers: Record<string, Handler> = {}) {
  return installFakeBridge('main', {
    backend_list_dictation_macros: () => list,
    backend_create_dictation_macro: () => ({ id: 99 }),
    backend_update_dictation_macro: () => null,
    backend_delete_dictation_macro: () => null,
    ...handlers,
  });
}

async function renderPage(list: unknown[], handlers: Record<string, Handler> = {}) {
  const fake = bridge(list, handlers);
  render(
    <ConfirmProvider>
      <TemplatesPage profiles={PROFILES} />
    </ConfirmProvider>,
  );
  await flush();
  return fake;
}

const button = (name: string) => document.querySelector<HTMLButtonElement>(`button[name="${name}"]`)!;
const input = (name: string) => document.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
const card = (id: number) => document.querySelector<HTMLElement>(`[data-template-id="${id}"]`)!;
const emittedEvents = (fake: ReturnType<typeof bridge>) => fake.emitted.map((e) => e.event);

function typeWording(text: string) {
  fireEvent.change(input('macro_trigger'), { target: { value: text } });
  fireEvent.keyDown(input('macro_trigger'), { key: 'Enter' });
}

describe('templates section', () => {
  it.each([
    ['fr-FR', 'Dites : « radio thorax », « thorax »'],
    ['de-DE', 'Sagen Sie: „radio thorax“, „thorax“'],
    ['nl-NL', 'Zeg: “radio thorax”, “thorax”'],
    ['en-GB', 'Say: “radio thorax”, “thorax”'],
  ])('quotes the wordings with the marks of the page’s language (%s)', async (language, line) => {
    setBrowserLanguages([language]);
    await refreshLanguage();
    await renderPage([]);
    const wordings = document.querySelector('[data-org-template="org-thorax"] .hint')!;
    expect(wordings.textContent!.replace(/\u00a0/g, ' ')).toBe(line);
  });

  it('lists the organisation templates read-only before the personal ones, with the header counters', async () => {
    await renderPage([macro(1), macro(2, ['IRM'], false)]);
    const cards = Array.from(document.querySelectorAll('.template-cards > li'));
    expect(cards[0]).toHaveTextContent(`Thorax ${fr['macros.badgeOrganization']} ${fr['macros.badgeReadOnly']}`);
    expect(cards[0]).toHaveTextContent('« radio thorax », « thorax »');
    expect(within(cards[0] as HTMLElement).queryByRole('button')).toBeNull();
    expect(cards).toHaveLength(3);
    expect(screen.getByTestId('macros-active')).toHaveTextContent('1 actif');
    // IRM, radio thorax, thorax (the name Thorax folds into it), mot 1, Modèle 1, Modèle 2; IRM repeats.
    expect(screen.getByTestId('macros-budget')).toHaveTextContent('6 termes sur 80');
    expect(screen.getByTestId('macros-personal')).toHaveTextContent('2 modèles personnels sur 16');
    expect(screen.getByText(fr['macros.budgetHint'])).toBeInTheDocument();
  });

  it('with sixteen templates refuses a new one but still edits, sending all four fields', async () => {
    const fake = await renderPage(Array.from({ length: 16 }, (_, i) => macro(i + 1)));
    expect(button('macro_new')).toBeDisabled();
    // The greyed button says why.
    expect(button('macro_new')).toHaveAccessibleDescription(fr['macros.capacityWarning'].replace('{max}', '16'));
    fireEvent.click(within(card(3)).getByRole('button', { name: fr['macros.edit'] }));
    await flush();
    expect(input('macro_name')).toHaveFocus();
    fireEvent.change(input('macro_name'), { target: { value: '  Modèle trois ' } });
    expect(button('macro_save')).toBeEnabled();
    fireEvent.click(button('macro_save'));
    await flush();
    expect(fake.callsOf('backend_update_dictation_macro')).toEqual([
      { macroId: 3, name: 'Modèle trois', triggers: ['mot 3'], content: 'Texte 3', enabled: true },
    ]);
    expect(emittedEvents(fake)).toEqual(['dictation_macros_updated']);
    expect(document.querySelector('.template-editor')).toBeNull();
  });

  it('applies the wording rules in the editor and lists each field once', async () => {
    const fake = await renderPage([macro(1, ['écho'])]);
    fireEvent.click(button('macro_new'));
    typeWording(' ÉCHO ');
    expect(screen.getByRole('alert')).toHaveTextContent(`${fr['macros.formErrorTriggerDuplicate']} (ÉCHO)`);
    typeWording('Radio Thorax');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText(fr['macros.orgCollisionWarning'])).toBeInTheDocument();
    for (let i = 0; i < 7; i++) typeWording(`mot ${i}`);
    typeWording('neuvième');
    expect(screen.getByRole('alert')).toHaveTextContent('8 déclencheurs au maximum.');
    expect(input('macro_trigger').value).toBe('neuvième');

    fireEvent.change(input('macro_name'), { target: { value: 'Examen' } });
    fireEvent.click(button('macro_save'));
    expect(screen.getByText(fr['macros.formErrorContent'])).toBeInTheDocument();
    fireEvent.change(input('macro_content'), {
      target: { value: 'Le [DATE], puis [Date] et [DATE] ; [ conclusion ]' },
    });
    expect(screen.getByTestId('macro-fields')).toHaveTextContent('Champs détectés : DATE · conclusion');
    expect(screen.getByTestId('macro-preview').querySelectorAll('mark')).toHaveLength(4);
    fireEvent.click(button('macro_save'));
    await flush();
    expect(fake.callsOf('backend_create_dictation_macro')[0]).toMatchObject({ name: 'Examen', enabled: true });
    expect(fake.callsOf('backend_create_dictation_macro')[0].triggers).toHaveLength(8);
  });

  it('proposes wordings from the name and puts a field chip at the cursor', async () => {
    await renderPage([]);
    fireEvent.click(button('macro_new'));
    fireEvent.change(input('macro_name'), { target: { value: 'Examen' } });
    const proposals = () =>
      Array.from(document.querySelectorAll<HTMLElement>('[data-proposal]')).map((b) => b.dataset.proposal);
    expect(proposals()).toEqual(['modèle examen', 'insère examen', 'examen']);
    fireEvent.click(document.querySelector('[data-proposal="insère examen"]')!);
    expect(proposals()).toEqual(['modèle examen', 'examen']);

    const area = document.querySelector<HTMLTextAreaElement>('textarea[name="macro_content"]')!;
    fireEvent.change(area, { target: { value: 'Né le  ici' } });
    area.setSelectionRange(6, 6);
    fireEvent.click(screen.getByRole('button', { name: '[date de naissance]' }));
    expect(area.value).toBe('Né le [date de naissance] ici');
    area.setSelectionRange(0, 2);
    fireEvent.click(screen.getByRole('button', { name: fr['macros.insertFieldCustom'] }));
    expect(area.value).toBe(`[${fr['macros.customFieldLabel']}] le [date de naissance] ici`);
    expect(area.value.slice(area.selectionStart, area.selectionEnd)).toBe(fr['macros.customFieldLabel']);
  });

  it('switches, deletes after confirmation, and reloads on "dictation_macros_updated"', async () => {
    const fake = await renderPage([macro(1), macro(2)]);
    fireEvent.click(within(card(1)).getByRole('checkbox'));
    await flush();
    expect(fake.callsOf('backend_update_dictation_macro')).toEqual([{ macroId: 1, enabled: false }]);

    fireEvent.click(within(card(2)).getByRole('button', { name: fr['macros.delete'] }));
    await flush();
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('Le modèle « Modèle 2 » sera supprimé définitivement.');
    fireEvent.click(within(dialog).getByRole('button', { name: fr['macros.delete'] }));
    await flush();
    expect(fake.callsOf('backend_delete_dictation_macro')).toEqual([{ macroId: 2 }]);
    expect(emittedEvents(fake)).toEqual(['dictation_macros_updated', 'dictation_macros_updated']);

    fake.handlers.backend_list_dictation_macros = () => [macro(5)];
    fake.fire('dictation_macros_updated', null);
    await flush();
    expect(card(5)).not.toBeNull();
    expect(card(1)).toBeNull();
  });

  it('exports the personal templates as "modeles-vellorand.json"', async () => {
    const blobs: Blob[] = [];
    // jsdom has no object URLs: the test provides them and takes them away again.
    const urls = URL as unknown as Record<string, unknown>;
    urls.createObjectURL = (b: Blob) => (blobs.push(b), 'blob:x');
    urls.revokeObjectURL = () => {};
    let downloaded = '';
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      downloaded = this.download;
    });
    await renderPage([macro(1, ['a'], false)]);
    fireEvent.click(button('macro_export'));
    expect(downloaded).toBe('modeles-vellorand.json');
    expect(blobs[0].type).toBe('application/json');
    expect(JSON.parse(await blobs[0].text())).toEqual([
      { name: 'Modèle 1', triggers: ['a'], content: 'Texte 1', enabled: false },
    ]);
    click.mockRestore();
    delete urls.createObjectURL;
    delete urls.revokeObjectURL;
  });

  it.each([
    [
      'creates the usable elements and skips one without wordings',
      JSON.stringify([
        { name: 'Genou', triggers: ['radio genou'], content: 'Genou normal' },
        { name: 'Sans', triggers: [], content: 'x' },
      ]),
      [{ name: 'Genou', triggers: ['radio genou'], content: 'Genou normal', enabled: true }],
      false,
    ],
    ['refuses a file that is not an array', '{"name":"Genou"}', [], true],
  ])('import %s', async (_, text, created, refused) => {
    const fake = await renderPage([]);
    const file = new File([text], 'modeles.json', { type: 'application/json' });
    fireEvent.change(input('macro_import_file'), { target: { files: [file] } });
    await flush();
    expect(fake.callsOf('backend_create_dictation_macro')).toEqual(created);
    expect(screen.queryByText(fr['macros.importError']) !== null).toBe(refused);
  });

  it('shows the load failure, with its own text when the error has none', async () => {
    await renderPage([], { backend_list_dictation_macros: () => Promise.reject('') });
    expect(screen.getAllByText(fr['macros.errorLoad'])[0]).toBeInTheDocument();
  });
});

describe('template draft dialog', () => {
  async function openDialog(request: DraftRequest, handlers: Record<string, Handler>) {
    const fake = bridge([macro(1, ['écho'])], handlers);
    const onClose = vi.fn();
    const onCreated = vi.fn();
    render(<TemplateDraftDialog request={request} profiles={PROFILES} onClose={onClose} onCreated={onCreated} />);
    await flush();
    return { fake, onClose, onCreated };
  }

  it('falls back to a local draft of 20,000 characters with the truncation notice', async () => {
    const text = `compte rendu du genou droit complet ${'a'.repeat(25_000)}`;
    await openDialog(
      { kind: 'dictation', text },
      { backend_suggest_dictation_macro: () => Promise.reject('unavailable') },
    );
    expect(input('macro_name').value).toBe('Compte rendu du genou droit');
    expect(input('macro_content').value).toHaveLength(20_000);
    expect(screen.getByText(fr['macros.suggestTruncated'])).toBeInTheDocument();
    expect(screen.getByText(fr['macros.suggestFallback'])).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('applies only the answer to the latest request, and the original text drops a pending one', async () => {
    const answers: ((v: unknown) => void)[] = [];
    const { fake } = await openDialog(
      { kind: 'dictation', text: 'radio du genou' },
      { backend_suggest_dictation_macro: () => new Promise((resolve) => answers.push(resolve)) },
    );
    expect(screen.getByText(fr['macros.suggesting'])).toBeInTheDocument();
    expect(button('draft_create')).toBeDisabled();
    fireEvent.click(button('draft_retry'));
    await flush();
    expect(fake.callsOf('backend_suggest_dictation_macro')).toEqual([
      { text: 'radio du genou' },
      { text: 'radio du genou' },
    ]);
    await act(async () =>
      answers[1]({ name: 'Genou', triggers: ['genou'], content: 'Genou [côté]', variables: ['côté'], source: 'llm' }),
    );
    await act(async () => answers[0]({ name: 'Ancien', triggers: ['ancien'], content: 'x', source: 'llm' }));
    expect(input('macro_name').value).toBe('Genou');
    expect(screen.getByText(fr['macros.suggestedFromDictation'])).toBeInTheDocument();

    fireEvent.click(button('draft_retry'));
    fireEvent.click(button('draft_original'));
    await act(async () => answers[2]({ name: 'Tardif', triggers: [], content: 'x', source: 'llm' }));
    expect(input('macro_name').value).toBe('Radio du genou');
    expect(input('macro_content').value).toBe('radio du genou');
  });

  it('creates the template and reports it, or closes on Escape without saving', async () => {
    const { fake, onClose, onCreated } = await openDialog(
      { kind: 'dictation', text: 'genou' },
      {
        backend_suggest_dictation_macro: () => ({
          name: 'Genou',
          triggers: ['genou'],
          content: 'Genou normal',
          source: 'rules',
        }),
      },
    );
    expect(screen.getByText(fr['macros.suggestFallback'])).toBeInTheDocument();
    typeWording('écho');
    expect(screen.getByRole('alert')).toHaveTextContent(fr['macros.formErrorTriggerDuplicate']);
    fireEvent.click(button('draft_create'));
    await flush();
    expect(fake.callsOf('backend_create_dictation_macro')).toEqual([
      { name: 'Genou', triggers: ['genou'], content: 'Genou normal', enabled: true },
    ]);
    expect(emittedEvents(fake)).toEqual(['dictation_macros_updated']);
    expect(onCreated).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);

    const second = await openDialog({ kind: 'name', text: '  ' }, {});
    fireEvent.keyDown(screen.getAllByRole('dialog')[1], { key: 'Escape' });
    expect(second.onClose).toHaveBeenCalledTimes(1);
    expect(second.fake.callsOf('backend_create_dictation_macro')).toEqual([]);
    expect(second.fake.callsOf('backend_suggest_dictation_macro')).toEqual([]);
  });
});
