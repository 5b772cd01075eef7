import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import fr from '../../i18n/dictionaries/fr.json';
import { MainApp } from '../MainApp';
import { RecordingStateContext, createRecordingStateStore } from '../../app/recordingState';
import { installFakeBridge, type Handler } from '../../test/fakeBridge';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

async function openProfiles(overrides: Record<string, Handler> = {}, via: 'tray' | 'notice' = 'tray') {
  const fake = installFakeBridge('main', {
    get_recording_state: () => ({ state: 'idle' }),
    get_speechmike_status: () => false,
    get_backend_config: () => ({ api_key: 'vello_token', base_url: 'http://127.0.0.1:1' }),
    get_double_tap_profile_map: () => ({ ctrl: 7, alt: null, shift: null }),
    get_speechmike_profile_map: () => ({}),
    get_primary_trigger_profile_id: () => null,
    backend_health_check: () => ({ status: 'ok' }),
    backend_list_profiles: () => [
      { id: 7, name: 'Courrier (dual ASR)', settings: { mode: 'dual_asr_reconcile' } },
      { id: 8, name: 'Compte rendu', settings: { mode: 'stt' } },
    ],
    backend_list_instruction_templates: () => [],
    sync_pull: () => null,
    set_ui_locale: () => null,
    set_double_tap_profile_map: () => null,
    set_speechmike_profile_map: () => null,
    ...overrides,
  });
  render(
    <RecordingStateContext.Provider value={createRecordingStateStore()}>
      <MainApp />
    </RecordingStateContext.Provider>,
  );
  await flush();
  if (via === 'tray') fake.fire('tray_navigate', 'profiles');
  else fireEvent.click(screen.getByRole('button', { name: 'Vérifier les raccourcis' }));
  await flush();
  return fake;
}

const choice = (label: string) => screen.getByRole('combobox', { name: new RegExp(`^${label}`) }) as HTMLSelectElement;
const selectedText = (select: HTMLSelectElement) => select.selectedOptions[0]?.textContent;

describe('profiles page', () => {
  it('maps a double tap and writes both maps once, with the cleaned names and the primary badge', async () => {
    const fake = await openProfiles();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Profils & raccourcis');
    expect(selectedText(choice('Double appui sur Ctrl'))).toBe('Courrier');
    expect(choice('Double appui sur Ctrl').closest('.trigger-choice')).toHaveTextContent('Principal');

    fireEvent.change(choice('Double appui sur Alt'), { target: { value: '8' } });
    await flush(400);
    expect(fake.callsOf('set_double_tap_profile_map')).toEqual([{ mapping: { ctrl: 7, alt: 8, shift: null } }]);
    expect(fake.callsOf('set_speechmike_profile_map')).toHaveLength(1);
    expect(screen.getByText(/^Enregistré le \d\d\/\d\d\/\d{4} à \d\d:\d\d:\d\d$/)).toBeInTheDocument();
  });

  it('shows a save failure classified, with its credentials masked, and keeps the choice', async () => {
    const failure = JSON.stringify({
      message: 'rejected: Authorization: Bearer SECRET-TOKEN api_key=SECRET-KEY',
      status: 503,
      request_id: 'r-1',
      type: 'backend_response',
    });
    await openProfiles({ set_double_tap_profile_map: () => Promise.reject(failure) });
    fireEvent.change(choice('Double appui sur Maj'), { target: { value: '8' } });
    await flush(400);
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent(fr['errors.unavailable']);
    expect(alert.textContent).not.toMatch(/SECRET|\{"message"/);
    expect(choice('Double appui sur Maj').value).toBe('8');
  });

  it.each([
    [
      'a profile missing from the list',
      { get_double_tap_profile_map: () => ({ ctrl: 99 }) },
      'Profil indisponible',
      'Ce profil n’existe plus sur votre compte. Choisissez-en un autre.',
      true,
    ],
    [
      'a list that could not be loaded',
      { backend_list_profiles: () => Promise.reject('{"message":"down","status":503}') },
      'Liste des profils indisponible',
      'Les profils n’ont pas pu être chargés. Vérifiez la connexion au service.',
      false,
    ],
  ])('marks %s', async (_name, overrides, entry, hint, issue) => {
    await openProfiles(overrides);
    const ctrl = choice('Double appui sur Ctrl');
    expect(selectedText(ctrl)).toBe(entry);
    expect(ctrl.closest('.trigger-choice')).toHaveTextContent(hint);
    expect(ctrl.getAttribute('aria-invalid') === 'true').toBe(issue);
    expect(ctrl.disabled).toBe(!issue);
  });

  it('offers a reload and the assistant when the account has no profiles', async () => {
    const fake = await openProfiles({ backend_list_profiles: () => [], get_double_tap_profile_map: () => ({}) });
    const empty = screen.getByText('Aucun profil disponible').closest('div')!;
    fake.handlers.backend_list_profiles = () => [{ id: 8, name: 'Compte rendu' }];
    fireEvent.click(within(empty).getByRole('button', { name: 'Actualiser les profils' }));
    await flush();
    expect(screen.queryByText('Aucun profil disponible')).toBeNull();
  });

  it('clears every mapping after confirmation', async () => {
    const fake = await openProfiles({ get_speechmike_profile_map: () => ({ F1: 8 }) });
    fireEvent.click(screen.getByRole('button', { name: 'Réinitialiser' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Réinitialiser' }));
    await flush(400);
    expect(fake.callsOf('set_double_tap_profile_map')).toEqual([{ mapping: { ctrl: null, alt: null, shift: null } }]);
    expect(fake.callsOf('set_speechmike_profile_map').at(-1)?.mapping).toMatchObject({ F1: null });
  });

  it('unfolds the SpeechMike block and focuses the first broken mapping when opened to repair it', async () => {
    await openProfiles({ get_speechmike_profile_map: () => ({ F1: 8, F3: 42 }) }, 'notice');
    const f3 = choice('SpeechMike F3');
    expect(document.activeElement).toBe(f3);
    expect(selectedText(f3)).toBe('Profil indisponible');
    expect(selectedText(choice('SpeechMike F1'))).toBe('Compte rendu');
  });

  it('keeps the SpeechMike block folded on an ordinary visit without a microphone', async () => {
    await openProfiles();
    expect(screen.queryByRole('combobox', { name: /^SpeechMike F1/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Afficher les boutons du SpeechMike' }));
    expect(choice('SpeechMike F1')).toBeInTheDocument();
  });
});
