// Both views read a failed recording the same way and clear it the same way.
import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, renderBadge, renderMain } from '../test/views';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe.each([
  ['home page', () => renderMain({ set_recording_state: () => null })],
  ['badge', () => renderBadge()],
])('the recording error on the %s', (_view, render) => {
  it('shows the classified error, the kept audio, and returns to idle when dismissed', async () => {
    const fake = await render();
    fake.fire('recording_state', { state: 'error' });
    fake.fire('recording_error', {
      message: '',
      error: 'no input device available',
      audio_saved: true,
      history_recorded: true,
    });
    await flush();
    const notice = screen.getByRole('alert');
    expect(notice).toHaveTextContent('Aucun microphone détecté.');
    expect(notice).toHaveTextContent('L’audio a été conservé');

    fireEvent.click(within(notice).getByRole('button', { name: 'Fermer' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(fake.callsOf('set_recording_state')).toEqual([{ value: 'idle' }]);
  });

  it('tells once that the history cannot be written, the dictation having gone through', async () => {
    const fake = await render();
    fake.fire('recording_error', {
      message: 'history cannot be written: attempt to write a readonly database',
      source: 'history',
      audio_saved: false,
      history_recorded: false,
    });
    await flush();
    const notice = screen.getByRole('alert');
    expect(notice).toHaveTextContent('L’historique ne peut pas être enregistré');
    expect(notice).toHaveTextContent('Le texte a bien été inséré.');
  });

  it('ignores an empty error, notes kept audio only with its history row, and clears at the next recording', async () => {
    const fake = await render();
    fake.fire('recording_error', { message: '' });
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    fake.fire('recording_error', { message: 'boom', audio_saved: true, history_recorded: false });
    await flush();
    expect(screen.getByRole('alert')).not.toHaveTextContent('L’audio a été conservé');
    fake.fire('recording_state', { state: 'recording' });
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
