// Every action the user starts ends in its result or in the classified error notice.
import { fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '../test/fakeBridge';
import { flush, renderBadge, renderMain } from '../test/views';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const refuse = () => {
  throw JSON.stringify({ message: 'Too many requests', request_id: 'r-1', status: 429, type: 'backend_response' });
};

const session = () => ({
  status: 'ready',
  mode: 'review',
  permanent_terms: [{ id: 'p1', value: 'Vellorand', source: 'manual', status: 'included' }],
  transient_terms: [{ id: 't1', value: 'IRM', source: 'document', status: 'proposed' }],
});

async function openPanel(command: string): Promise<FakeBridge> {
  const fake = await renderBadge({ get_dictation_context_session: session, [command]: refuse });
  fireEvent.click(screen.getByRole('button', { name: '1 terme à valider' }));
  await flush();
  return fake;
}

interface Row {
  name: string;
  command: string;
  start: () => Promise<FakeBridge>;
  act: (fake: FakeBridge) => void;
  /** What the view shows besides the notice: the value the back-end really holds, the user's text. */
  after?: () => void;
}

const rows: Row[] = [
  {
    name: 'home profile choice',
    command: 'set_double_tap_profile_map',
    start: () => renderMain({ set_double_tap_profile_map: refuse }),
    act: () => fireEvent.change(screen.getByRole('combobox', { name: 'Profil principal' }), { target: { value: '' } }),
    after: () => expect(screen.getByRole('combobox', { name: 'Profil principal' })).toHaveValue('7'),
  },
  {
    name: 'centre the badge',
    command: 'badge_center',
    start: () => renderMain({ badge_center: refuse }),
    act: () => fireEvent.click(screen.getByRole('button', { name: 'Recentrer le badge' })),
  },
  {
    name: 'copy the details of an error notice',
    command: 'clipboard_copy',
    start: async () => {
      const fake = await renderMain({ clipboard_copy: refuse });
      fake.fire('recording_error', { message: 'boom' });
      return fake;
    },
    act: () => fireEvent.click(screen.getByRole('button', { name: 'Copier les détails' })),
    after: () => expect(screen.queryByText('✓')).toBeNull(),
  },
  {
    name: 'badge: add terms',
    command: 'add_dictation_context_terms',
    start: () => openPanel('add_dictation_context_terms'),
    act: () => {
      const field = screen.getByRole('textbox');
      fireEvent.change(field, { target: { value: 'Dupont' } });
      fireEvent.keyDown(field, { key: 'Enter' });
    },
    after: () => expect(screen.getByRole('textbox')).toHaveValue('Dupont'),
  },
  {
    name: 'badge: remove a permanent term',
    command: 'delete_dictation_permanent_context_term',
    start: () => openPanel('delete_dictation_permanent_context_term'),
    act: () => fireEvent.click(screen.getByRole('button', { name: 'Retirer « Vellorand »' })),
    after: () => expect(screen.getByText('Vellorand', { selector: '.terms span' })).toBeInTheDocument(),
  },
  {
    name: 'badge: change a term status',
    command: 'set_dictation_context_term_status',
    start: () => openPanel('set_dictation_context_term_status'),
    act: () => fireEvent.click(screen.getByRole('button', { name: '+ IRM' })),
  },
];

describe('a refused user action', () => {
  it.each(rows)('$name shows the classified notice', async ({ command, start, act, after }) => {
    const fake = await start();
    act(fake);
    await flush();
    expect(fake.callsOf(command)).toHaveLength(1);
    const notices = screen
      .getAllByRole('alert')
      .filter((n) => n.textContent?.includes('Quota dépassé.') && !n.querySelector('[role="alert"]'));
    expect(notices).toHaveLength(1);
    expect(notices[0]).toHaveTextContent('Attendez ou réduisez la charge.');
    after?.();

    // Dismissing the notice leaves the view as it was.
    const dismiss = notices[0].querySelectorAll('button');
    fireEvent.click(dismiss[dismiss.length - 1]);
    await flush();
    expect(screen.queryByText('Quota dépassé.')).toBeNull();
  });
});
