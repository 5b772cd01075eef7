import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import fr from '../../i18n/dictionaries/fr.json';
import type { ContextVocabulary } from '../../ipc';
import { installFakeBridge, type Handler } from '../../test/fakeBridge';
import { ContextPage } from './ContextPage';
import { splitTerms } from './contextModel';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function vocabulary(enabled: boolean, mode: string, values: [string, string][]): ContextVocabulary {
  return {
    settings: { enabled, mode },
    state: {
      version: 3,
      terms: values.map(([value, status], i) => ({ id: `t${i}`, value, status })),
      active_document: null,
    },
  };
}

const STORED = vocabulary(false, 'review', [
  ['Lemaire', 'accepted'],
  ['IRM', 'accepted'],
  ['Proposé', 'proposed'],
]);

async function renderPage(handlers: Record<string, Handler> = {}) {
  const fake = installFakeBridge('main', { get_context_vocabulary: () => STORED, ...handlers });
  render(<ContextPage />);
  await flush();
  return fake;
}

const field = (name: string) => document.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
const shownTerms = () =>
  Array.from(document.querySelectorAll('[data-term-id] > span:first-child')).map((el) => el.textContent);

describe('context terms typed by the user', () => {
  it.each([
    ['Durand; Martin, Durand', ['Durand', 'Martin', 'Durand']],
    ['  IRM \r\n\n scanner ;; ', ['IRM', 'scanner']],
    [' , ; \n', []],
    [Array.from({ length: 60 }, (_, i) => `terme ${i}`).join('\n'), Array.from({ length: 50 }, (_, i) => `terme ${i}`)],
  ])('%j', (text, values) => {
    expect(splitTerms(text)).toEqual(values);
  });
});

describe('context page', () => {
  it('shows the defaults until the vocabulary arrives, then its accepted terms and state', async () => {
    let answer: (v: unknown) => void = () => {};
    installFakeBridge('main', { get_context_vocabulary: () => new Promise((resolve) => (answer = resolve)) });
    render(<ContextPage />);
    await flush();
    expect(screen.getByTestId('context-state')).toHaveTextContent(fr['context.disabled']);
    expect(screen.getByText(fr['context.loading'])).toBeInTheDocument();
    await act(async () => answer(vocabulary(true, 'automatic', [['Lemaire', 'accepted']])));
    expect(screen.getByTestId('context-state')).toHaveTextContent(fr['context.enabled']);
    expect(screen.getAllByText(fr['context.enabled'])).toHaveLength(1);
    expect(shownTerms()).toEqual(['Lemaire']);
    expect(field('context_mode_automatic')).toHaveAttribute('aria-pressed', 'true');
  });

  it.each([
    [
      'choosing "manual" while switched off switches on',
      () => fireEvent.click(field('context_mode_manual')),
      { enabled: true, mode: 'manual' },
    ],
    [
      'the switch keeps the current mode',
      () => fireEvent.click(field('context_enabled')),
      { enabled: true, mode: 'review' },
    ],
  ])('%s', async (_, act_, sent) => {
    const fake = await renderPage({
      set_context_settings: (args) => vocabulary(args.enabled as boolean, args.mode as string, []),
    });
    act_();
    await flush();
    expect(fake.callsOf('set_context_settings')).toEqual([sent]);
    expect(screen.getByTestId('context-state')).toHaveTextContent(fr['context.enabled']);
    expect(fake.emitted.map((e) => e.event)).toEqual(['context_vocabulary_updated']);
  });

  it('adds the typed terms as kind "term", empties the field, and removes a term', async () => {
    const fake = await renderPage({
      add_context_terms: () =>
        vocabulary(false, 'review', [
          ['Lemaire', 'accepted'],
          ['IRM', 'accepted'],
          ['Durand', 'accepted'],
        ]),
      delete_context_term: () => vocabulary(false, 'review', [['IRM', 'accepted']]),
    });
    expect(shownTerms()).toEqual(['Lemaire', 'IRM']);
    expect(field('context_add')).toBeDisabled();
    fireEvent.change(field('context_terms'), { target: { value: 'Durand; Martin, Durand' } });
    fireEvent.click(field('context_add'));
    await flush();
    expect(fake.callsOf('add_context_terms')).toEqual([{ values: ['Durand', 'Martin', 'Durand'], kind: 'term' }]);
    expect(field('context_terms').value).toBe('');
    expect(shownTerms()).toEqual(['Lemaire', 'IRM', 'Durand']);

    fireEvent.click(screen.getByRole('button', { name: `${fr['context.remove']} Lemaire` }));
    await flush();
    expect(fake.callsOf('delete_context_term')).toEqual([{ termId: 't0' }]);
    expect(shownTerms()).toEqual(['IRM']);
    expect(fake.emitted.map((e) => e.event)).toEqual(['context_vocabulary_updated', 'context_vocabulary_updated']);
  });

  it('keeps the shown vocabulary and the typed text when a change fails, and says why', async () => {
    const fake = await renderPage({ add_context_terms: () => Promise.reject('') });
    fireEvent.change(field('context_terms'), { target: { value: 'Durand' } });
    fireEvent.click(field('context_add'));
    await flush();
    expect(screen.getAllByText(fr['context.errorSave'])[0]).toBeInTheDocument();
    expect(shownTerms()).toEqual(['Lemaire', 'IRM']);
    expect(field('context_terms').value).toBe('Durand');
    expect(fake.emitted).toEqual([]);
  });

  it('shows the load failure over the defaults', async () => {
    await renderPage({ get_context_vocabulary: () => Promise.reject('') });
    expect(screen.getAllByText(fr['context.errorLoad'])[0]).toBeInTheDocument();
    expect(screen.getByText(fr['context.empty'])).toBeInTheDocument();
  });
});
