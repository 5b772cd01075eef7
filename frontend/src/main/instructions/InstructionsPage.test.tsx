import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import fr from '../../i18n/dictionaries/fr.json';
import { ConfirmProvider } from '../../app/ConfirmDialog';
import { installFakeBridge, type Handler } from '../../test/fakeBridge';
import { InstructionsPage } from './InstructionsPage';
import { cleanSettings, readTemplates } from './instructionsModel';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

const TEMPLATES = [1, 2, 3, 4, 5, 6].map((id) => ({
  id,
  name: `Consigne ${id}`,
  scope: 'audio_chat',
  content: `ligne 1 de ${id}\nligne 2\nligne 3\nligne 4 cachée`,
}));

async function renderPage(settings: unknown, handlers: Record<string, Handler> = {}) {
  const fake = installFakeBridge('main', {
    backend_list_instruction_templates: () => TEMPLATES,
    get_instruction_settings: () => settings,
    set_instruction_settings: (args) => args.settings,
    backend_create_instruction_template: () => ({ id: 7 }),
    backend_update_instruction_template: () => ({ id: 1 }),
    backend_delete_instruction_template: () => null,
    ...handlers,
  });
  render(
    <ConfirmProvider>
      <InstructionsPage />
    </ConfirmProvider>,
  );
  await flush();
  return fake;
}

const box = (id: number) =>
  within(document.querySelector<HTMLElement>(`[data-template-id="${id}"]`)!).getByRole<HTMLInputElement>('checkbox');
const field = (name: string) => document.querySelector<HTMLInputElement>(`[name="${name}"]`)!;

describe('instruction settings cleaned against the templates', () => {
  it.each([
    ['a deleted template', [1, 99, 2], [1, 2]],
    ['the same template twice', [3, 3, 1], [3, 1]],
    ['more than five', [1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5]],
    ['nothing to clean', [2, 1], [2, 1]],
  ])('%s', (_, received, kept) => {
    const result = cleanSettings({ apply_instructions: true, active_template_ids: received }, readTemplates(TEMPLATES));
    expect(result.settings.active_template_ids).toEqual(kept);
    expect(result.changed).toBe(received.length !== kept.length || received.some((id, i) => id !== kept[i]));
  });

  it('keeps every template with the scope "all" and reads a non-list as none', () => {
    expect(readTemplates(TEMPLATES).every((t) => t.scope === 'all')).toBe(true);
    expect(readTemplates({ items: TEMPLATES })).toEqual([]);
  });
});

describe('instructions page', () => {
  it('loads both at once, sends the cleaned settings once, and shows three lines per template', async () => {
    const fake = await renderPage({ apply_instructions: true, active_template_ids: [1, 99, 1] });
    expect(
      fake.calls
        .slice(0, 2)
        .map((c) => c.cmd)
        .sort(),
    ).toEqual(['backend_list_instruction_templates', 'get_instruction_settings']);
    expect(fake.callsOf('set_instruction_settings')).toEqual([
      { settings: { apply_instructions: true, active_template_ids: [1] } },
    ]);
    expect(box(1)).toBeChecked();
    expect(screen.getByTestId('instructions-count')).toHaveTextContent('1 active sur 5');
    expect(screen.getByTestId('instructions-count')).toHaveClass('success');
    const card = document.querySelector('[data-template-id="1"]')!;
    expect(card).toHaveTextContent('ligne 3');
    expect(card).not.toHaveTextContent('cachée');
    await flush(1000);
    expect(fake.callsOf('set_instruction_settings')).toHaveLength(1);
  });

  it('refuses a sixth active template, and saves the new five 400 ms after the last change', async () => {
    const fake = await renderPage({ apply_instructions: false, active_template_ids: [1, 2, 3, 4, 5] });
    // At the limit the others cannot be ticked, and the page says why.
    expect(box(6)).toBeDisabled();
    expect(screen.getByRole('status')).toHaveTextContent(fr['instructions.limitReached'].replace('{max}', '5'));
    fireEvent.click(box(6));
    expect(box(6)).not.toBeChecked();
    fireEvent.click(box(2));
    expect(box(6)).toBeEnabled();
    fireEvent.click(box(6));
    await flush(399);
    expect(fake.callsOf('set_instruction_settings')).toEqual([]);
    expect(screen.queryByText(fr['instructions.saving'])).toBeNull();
    await flush(1);
    expect(fake.callsOf('set_instruction_settings')).toEqual([
      { settings: { apply_instructions: false, active_template_ids: [1, 3, 4, 5, 6] } },
    ]);
    expect(screen.getByText(/^Enregistré le \d\d\/\d\d\/\d{4} à \d\d:\d\d:\d\d$/)).toBeInTheDocument();
  });

  it('shows "saving" while the write runs, and the failure of the write', async () => {
    let finish: (value: unknown) => void = () => {};
    const fake = await renderPage(
      { apply_instructions: false, active_template_ids: [] },
      { set_instruction_settings: () => new Promise((resolve) => (finish = resolve)) },
    );
    fireEvent.click(field('apply_instructions'));
    await flush(400);
    expect(screen.getByText(fr['instructions.saving'])).toBeInTheDocument();
    expect(screen.getByRole('button', { name: fr['instructions.reset'] })).toBeDisabled();
    await act(async () => finish(null));
    expect(screen.queryByText(fr['instructions.saving'])).toBeNull();
    expect(fake.callsOf('set_instruction_settings')).toEqual([
      { settings: { apply_instructions: true, active_template_ids: [] } },
    ]);

    fake.handlers.set_instruction_settings = () =>
      Promise.reject('{"type":"backend_response","status":500,"message":"boom"}');
    fireEvent.click(field('apply_instructions'));
    await flush(400);
    expect(screen.getByText(fr['errors.server'])).toBeInTheDocument();
  });

  it.each([
    [true, { apply_instructions: false, active_template_ids: [] }],
    [false, null],
  ])('resets after confirmation (%s)', async (confirmed, sent) => {
    const fake = await renderPage({ apply_instructions: true, active_template_ids: [1, 2] });
    fireEvent.click(screen.getByRole('button', { name: fr['instructions.reset'] }));
    await flush();
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent(fr['instructions.resetConfirmTitle']);
    fireEvent.click(
      within(dialog).getByRole('button', { name: fr[confirmed ? 'instructions.reset' : 'instructions.cancel'] }),
    );
    await flush(400);
    expect(fake.callsOf('set_instruction_settings')).toEqual(sent ? [{ settings: sent }] : []);
    expect(box(1).checked).toBe(!confirmed);
  });

  it('refuses a blank name or content, creates and updates as typed, and shows a failure under the form', async () => {
    const fake = await renderPage({ apply_instructions: false, active_template_ids: [] });
    const submit = () => fireEvent.click(field('instruction_submit'));
    fireEvent.change(field('instruction_name'), { target: { value: '   ' } });
    fireEvent.change(field('instruction_content'), { target: { value: 'Vouvoie' } });
    submit();
    expect(screen.getByRole('alert')).toHaveTextContent(fr['instructions.formErrorName']);
    fireEvent.change(field('instruction_name'), { target: { value: ' Politesse ' } });
    fireEvent.change(field('instruction_content'), { target: { value: '  ' } });
    submit();
    expect(screen.getByRole('alert')).toHaveTextContent(fr['instructions.formErrorContent']);
    expect(fake.callsOf('backend_create_instruction_template')).toEqual([]);

    fireEvent.change(field('instruction_content'), { target: { value: ' Vouvoie \n' } });
    submit();
    await flush();
    expect(fake.callsOf('backend_create_instruction_template')).toEqual([
      { name: ' Politesse ', scope: 'all', content: ' Vouvoie \n' },
    ]);
    expect(field('instruction_name').value).toBe('');
    expect(fake.callsOf('backend_list_instruction_templates')).toHaveLength(2);

    fireEvent.click(
      within(document.querySelector<HTMLElement>('[data-template-id="2"]')!).getByRole('button', {
        name: fr['macros.edit'],
      }),
    );
    expect(screen.getByRole('heading', { name: fr['instructions.editTitle'] })).toBeInTheDocument();
    await flush();
    expect(field('instruction_name')).toHaveFocus();
    fireEvent.change(field('instruction_name'), { target: { value: 'Consigne deux' } });
    fake.handlers.backend_update_instruction_template = () =>
      Promise.reject('{"type":"backend_response","status":422,"message":"name already used"}');
    submit();
    await flush();
    expect(fake.callsOf('backend_update_instruction_template')).toEqual([
      { templateId: 2, name: 'Consigne deux', scope: 'all', content: TEMPLATES[1].content },
    ]);
    expect(screen.getByRole('alert')).toHaveTextContent('name already used');
    expect(field('instruction_name').value).toBe('Consigne deux');
  });

  it('deletes at once without showing a failure, and reloads on "instruction_templates_updated"', async () => {
    const fake = await renderPage(
      { apply_instructions: false, active_template_ids: [] },
      { backend_delete_instruction_template: () => Promise.reject('{"status":500,"message":"boom"}') },
    );
    fireEvent.click(
      within(document.querySelector<HTMLElement>('[data-template-id="3"]')!).getByRole('button', {
        name: fr['macros.delete'],
      }),
    );
    await flush();
    expect(fake.callsOf('backend_delete_instruction_template')).toEqual([{ templateId: 3 }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByText(fr['errors.server'])).toBeNull();
    expect(fake.callsOf('backend_list_instruction_templates')).toHaveLength(2);

    fake.handlers.backend_list_instruction_templates = () => [TEMPLATES[0]];
    fake.fire('instruction_templates_updated', { source: 'feedback' });
    await flush();
    expect(document.querySelectorAll('[data-template-id]')).toHaveLength(1);
  });

  it('shows the load failure, with its own text when the error has none', async () => {
    await renderPage(null, { get_instruction_settings: () => Promise.reject('') });
    expect(screen.getAllByText(fr['instructions.errorLoad'])[0]).toBeInTheDocument();
    expect(screen.getByText(fr['instructions.empty'])).toBeInTheDocument();
  });
});
