import { fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '../test/fakeBridge';
import { flush, renderBadge } from '../test/views';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const lastSize = (fake: FakeBridge) => {
  const sizes = fake.callsOf('plugin:window|set_size');
  return (sizes.at(-1)?.value as { Logical: unknown } | undefined)?.Logical;
};
const status = () => screen.getByTestId('badge-status').textContent;

describe('badge view', () => {
  it('follows the recording state from the back-end events', async () => {
    const fake = await renderBadge();
    expect(status()).toBe('Prêt');
    expect(lastSize(fake)).toEqual({ width: 220, height: 60 });

    fake.fire('recording_state', { state: 'recording', timestamp_ms: 1 });
    await flush();
    expect(status()).toBe('Écoute en cours');
    expect(screen.getByText('Dictée')).toBeInTheDocument();
    expect(lastSize(fake)).toEqual({ width: 300, height: 88 });

    fake.fire('recording_state', { state: 'processing', timestamp_ms: 2 });
    await flush();
    expect(status()).toBe('Traitement');

    fake.fire('recording_state', { state: 'idle', timestamp_ms: 3 });
    await flush();
    expect(status()).toBe('Prêt');
    expect(lastSize(fake)).toEqual({ width: 220, height: 60 });
  });

  it('says "no microphone" for an empty device list even with the SpeechMike connected', async () => {
    let devices: string[] = [];
    const fake = await renderBadge({ get_speechmike_status: () => true, list_audio_input_devices: () => devices });
    expect(status()).toBe('Micro absent');
    devices = ['USB mic'];
    await flush(8000);
    expect(status()).toBe('Prêt');
    expect(fake.callsOf('list_audio_input_devices').length).toBeGreaterThanOrEqual(2);
  });

  it('hides itself while idle with the "dictation" setting and shows for a recording', async () => {
    const fake = await renderBadge({ get_startup_settings: () => ({ badge_visibility: 'dictation' }) });
    expect(fake.callsOf('set_badge_visible')).toEqual([{ visible: false }]);
    fake.fire('recording_state', { state: 'recording' });
    await flush();
    expect(fake.callsOf('set_badge_visible')).toEqual([{ visible: false }, { visible: true }]);

    fake.fire('window_prefs_changed', { badge_visibility: 'always' });
    fake.fire('recording_state', { state: 'idle' });
    await flush();
    expect(fake.callsOf('set_badge_visible').at(-1)).toEqual({ visible: true });
  });

  it('grows for a recording error and shrinks back once it is dismissed', async () => {
    const fake = await renderBadge();
    fake.fire('recording_state', { state: 'error' });
    fake.fire('recording_error', { message: 'boom' });
    await flush();
    expect(lastSize(fake)).toEqual({ width: 430, height: 270 });
    fireEvent.click(screen.getByRole('button', { name: 'Fermer' }));
    await flush();
    expect(lastSize(fake)).toEqual({ width: 220, height: 60 });
  });

  it('shows a microphone-level warning for 9 seconds while idle', async () => {
    const fake = await renderBadge();
    fake.fire('transcription_result', { warnings: [{ type: 'mic_level_low', message: '' }] });
    await flush();
    expect(screen.getByText('Micro trop faible')).toBeInTheDocument();
    expect(lastSize(fake)).toEqual({ width: 300, height: 132 });
    await flush(8999);
    expect(screen.getByText('Micro trop faible')).toBeInTheDocument();
    await flush(1);
    expect(screen.queryByText('Micro trop faible')).toBeNull();
  });

  it('drops the microphone warning when the next recording starts, and sends advice on click', async () => {
    const fake = await renderBadge();
    fake.fire('transcription_result', { warnings: [{ type: 'mic_clipping' }] });
    await flush();
    fireEvent.click(screen.getByText('Micro saturé'));
    await flush();
    expect(fake.emitted).toContainEqual({ event: 'mic_level_advice', payload: 'clipping' });
    expect(fake.callsOf('focus_main_window')).toEqual([{ section: 'settings' }]);

    fake.fire('recording_state', { state: 'recording' });
    await flush();
    fake.fire('recording_state', { state: 'idle' });
    await flush();
    expect(screen.queryByText('Micro saturé')).toBeNull();
  });

  it('hands the first dropped file to the transcription page', async () => {
    const fake = await renderBadge();
    fake.fire('drag_drop', { paths: ['C:\\audio\\one.mp3', 'C:\\audio\\two.mp3'] });
    await flush();
    expect(fake.emitted).toEqual([{ event: 'request_transcription', payload: { path: 'C:\\audio\\one.mp3' } }]);
    expect(fake.callsOf('focus_main_window')).toEqual([{ section: 'transcrire' }]);
  });

  it('falls back to tray_navigate when the main window cannot be focused', async () => {
    const fake = await renderBadge({
      focus_main_window: () => {
        throw 'no main window';
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Aide & actualités' }));
    await flush();
    expect(fake.emitted).toEqual([{ event: 'tray_navigate', payload: 'contenu' }]);
    // The shell's own window commands are refused (unknown to the fake): the attempt ends there.
    expect(fake.calls.filter((c) => c.cmd.startsWith('plugin:window|') && c.cmd !== 'plugin:window|set_size')).toEqual([
      { cmd: 'plugin:window|unminimize', args: { label: 'main' } },
    ]);
  });

  it('starts dragging the window from the pill but not from its buttons', async () => {
    const fake = await renderBadge({ badge_start_drag: () => null });
    fireEvent.mouseDown(screen.getByTestId('badge-status'), { button: 0 });
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Aide & actualités' }), { button: 0 });
    fireEvent.mouseDown(screen.getByTestId('badge-status'), { button: 2 });
    await flush();
    expect(fake.callsOf('badge_start_drag')).toHaveLength(1);
  });
});

describe('badge context panel', () => {
  const session = (overrides: object = {}) => ({
    status: 'ready',
    mode: 'review',
    permanent_terms: [{ id: 'p1', value: 'Vellorand', source: 'manual', status: 'included' }],
    transient_terms: [
      { id: 't1', value: 'IRM', source: 'document', status: 'proposed' },
      { id: 't2', value: 'Lemaire', source: 'manual', status: 'included' },
    ],
    ...overrides,
  });

  it('opens on the context button and adds split terms with the chosen scope', async () => {
    const add = vi.fn((args: Record<string, unknown>) => session({ permanent_terms: [], added: args }));
    const fake = await renderBadge({
      get_dictation_context_session: () => session(),
      add_dictation_context_terms: add,
    });
    expect(lastSize(fake)).toEqual({ width: 268, height: 60 });
    const toggle = screen.getByRole('button', { name: '1 terme à valider' });
    expect(toggle).toHaveTextContent('1');
    fireEvent.click(toggle);
    await flush();
    expect(lastSize(fake)).toEqual({ width: 390, height: 520 });

    const field = screen.getByPlaceholderText('Ajouter des termes (séparés par des virgules)');
    fireEvent.change(field, { target: { value: ' ; , ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(add).not.toHaveBeenCalled();

    fireEvent.change(field, { target: { value: 'Dupont; Durand, Martin' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(fake.callsOf('add_dictation_context_terms')).toEqual([
      { values: ['Dupont', 'Durand', 'Martin'], scope: 'permanent' },
    ]);
    expect(field).toHaveValue('');
    expect(screen.getByText('Aucun terme permanent.')).toBeInTheDocument();
  });

  it('heads each term list with the number of its terms, whatever their status', async () => {
    const terms = [
      { id: 't1', value: 'IRM', source: 'document', status: 'proposed' },
      { id: 't2', value: 'Lemaire', source: 'manual', status: 'included' },
      { id: 't3', value: 'Scanner', source: 'document', status: 'excluded' },
    ];
    await renderBadge({ get_dictation_context_session: () => session({ mode: 'automatic', transient_terms: terms }) });
    // The pill counts what the dictation will use: one permanent and one included term.
    fireEvent.click(screen.getByRole('button', { name: 'Contexte : 2 termes' }));
    await flush();
    // Both lists write their count the same way, after their title.
    expect(screen.getByRole('heading', { name: 'Termes permanents (1)' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Termes de ce document (3)' })).toBeInTheDocument();
  });

  it('toggles, accepts and excludes temporary terms', async () => {
    const setStatus = vi.fn(() => session());
    const fake = await renderBadge({
      get_dictation_context_session: () => session(),
      set_dictation_context_term_status: setStatus,
    });
    fireEvent.click(screen.getByRole('button', { name: '1 terme à valider' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '+ IRM' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '✓ Lemaire' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Tout accepter' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Tout exclure' }));
    await flush();
    expect(fake.callsOf('set_dictation_context_term_status')).toEqual([
      { ids: ['t1'], status: 'included' },
      { ids: ['t2'], status: 'excluded' },
      { ids: ['t1'], status: 'included' },
      { ids: ['t1', 't2'], status: 'excluded' },
    ]);
    // Only terms found in the document offer to become permanent.
    expect(screen.getByRole('button', { name: 'Rendre « IRM » permanent' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Rendre « Lemaire » permanent' })).toBeNull();
  });

  it('polls a pending session during a recording and stops once it is ready', async () => {
    let answer: object = session({ status: 'pending' });
    const fake = await renderBadge({ refresh_dictation_context_session: () => answer });
    fake.fire('recording_state', { state: 'recording' });
    await flush(299);
    expect(fake.callsOf('refresh_dictation_context_session')).toHaveLength(0);
    await flush(1);
    expect(fake.callsOf('refresh_dictation_context_session')).toHaveLength(1);
    await flush(600);
    expect(fake.callsOf('refresh_dictation_context_session')).toHaveLength(2);
    await flush(1000);
    expect(fake.callsOf('refresh_dictation_context_session')).toHaveLength(3);
    expect(screen.getByRole('button', { name: 'Analyse du contexte...' })).toHaveTextContent('…');
    answer = session({ status: 'ready' });
    await flush(1000);
    expect(fake.callsOf('refresh_dictation_context_session')).toHaveLength(4);
    await flush(5000);
    expect(fake.callsOf('refresh_dictation_context_session')).toHaveLength(4);
  });

  it('refreshes on a null session event except while processing', async () => {
    const fake = await renderBadge();
    fake.fire('dictation_context_session', null);
    await flush();
    expect(fake.callsOf('refresh_dictation_context_session')).toHaveLength(1);
    fake.fire('recording_state', { state: 'processing' });
    fake.fire('dictation_context_session', null);
    fake.fire('context_vocabulary_updated', {});
    await flush();
    expect(fake.callsOf('refresh_dictation_context_session')).toHaveLength(1);
  });
});
