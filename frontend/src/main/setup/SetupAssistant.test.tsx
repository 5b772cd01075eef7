import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MainApp } from '../MainApp';
import { RecordingStateContext, createRecordingStateStore } from '../../app/recordingState';
import { createTriggerMappingsStore } from '../../app/triggerMappings';
import { setupAssistantKey } from '../../app/storage';
import { installFakeBridge, type FakeBridge, type Handler } from '../../test/fakeBridge';
import { SetupAssistant } from './SetupAssistant';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const STORE_PATH = '/home/u/.config/vellorand/settings.json';
const RECORD_KEY = setupAssistantKey({ store_path: STORE_PATH, api_key_target: null });

function bridge(overrides: Record<string, Handler> = {}): FakeBridge {
  return installFakeBridge('main', {
    get_recording_state: () => ({ state: 'idle' }),
    get_speechmike_status: () => false,
    get_backend_config: () => ({
      api_key: '',
      base_url: 'http://127.0.0.1:1',
      device_label: 'Poste 3',
      device_platform: 'windows',
    }),
    get_runtime_storage_paths: () => ({ store_path: STORE_PATH, api_key_target: 'VellorandDesktopApiKey' }),
    get_double_tap_profile_map: () => ({ ctrl: 7 }),
    get_speechmike_profile_map: () => ({}),
    get_primary_trigger_profile_id: () => null,
    backend_health_check: () => ({ status: 'ok' }),
    backend_list_profiles: () => [{ id: 7, name: 'Courrier (dual ASR)', settings: { mode: 'stt' } }],
    backend_list_instruction_templates: () => [],
    sync_pull: () => null,
    set_ui_locale: () => null,
    set_double_tap_profile_map: () => null,
    set_speechmike_profile_map: () => null,
    get_startup_settings: () => ({
      minimize_to_tray_on_launch: false,
      close_to_tray: true,
      badge_visibility: 'always',
      launch_at_login: false,
    }),
    set_startup_settings: () => null,
    toggle_voice_transcription_for_profile: () => null,
    ...overrides,
  });
}

async function renderMain(fake: FakeBridge) {
  const recording = createRecordingStateStore();
  recording.connect();
  render(
    <RecordingStateContext.Provider value={recording}>
      <MainApp />
    </RecordingStateContext.Provider>,
  );
  await flush();
  return fake;
}

const dialog = () => screen.queryByRole('dialog', { name: 'Bienvenue dans Vellorand' });
const currentStep = () => dialog()?.getAttribute('data-step');

describe('opening the setup assistant', () => {
  it.each([
    ['no credential and no record', '', null, 'connection'],
    ['no credential, completed before', '', { completed_at: '2026-01-02T03:04:05.000Z', last_seen_version: 1 }, null],
    ['no credential, a record without completion', '', { completed_at: null, last_seen_version: 1 }, 'connection'],
    ['a credential and no record', 'vello_token', null, null],
  ])('%s: %s', async (_name, apiKey, record, step) => {
    if (record) window.localStorage.setItem(RECORD_KEY, JSON.stringify(record));
    await renderMain(bridge({ get_backend_config: () => ({ api_key: apiKey, base_url: 'http://127.0.0.1:1' }) }));
    expect(currentStep() ?? null).toBe(step);
  });

  it('reopens from the status panel on "mappings" while the service is not ready', async () => {
    const fake = bridge({
      get_backend_config: () => ({ api_key: 'vello_token', base_url: 'http://127.0.0.1:1' }),
      backend_health_check: () =>
        Promise.reject('{"message":"down","status":503,"request_id":null,"type":"backend_response"}'),
    });
    await renderMain(fake);
    fireEvent.click(screen.getByRole('button', { name: /^Connexion · / }));
    fireEvent.click(screen.getByRole('button', { name: 'Rouvrir l’assistant de configuration' }));
    await flush();
    expect(currentStep()).toBe('mappings');
    fireEvent.keyDown(dialog()!, { key: 'Escape' });
    expect(dialog()).toBeNull();
  });
});

describe('mappings step', () => {
  it('saves both maps before the trial, and says so when saving fails', async () => {
    const fake = bridge({
      get_backend_config: () => ({ api_key: 'vello_token', base_url: 'http://127.0.0.1:1' }),
      set_speechmike_profile_map: () => Promise.reject('unknown command'),
    });
    await renderMain(fake);
    // Reach the assistant through the profiles page, which offers it whatever the status.
    fake.fire('tray_navigate', 'profils');
    fireEvent.click(screen.getAllByRole('button', { name: 'Rouvrir l’assistant de configuration' })[0]);
    await flush();
    expect(currentStep()).toBe('mappings');
    fireEvent.click(screen.getByRole('button', { name: 'Suivant' }));
    await flush();
    expect(screen.getByText('Impossible d’enregistrer les raccourcis.')).toBeInTheDocument();
    expect(currentStep()).toBe('mappings');

    fake.handlers.set_speechmike_profile_map = () => null;
    fireEvent.click(screen.getByRole('button', { name: 'Suivant' }));
    await flush();
    expect(currentStep()).toBe('trial');
    expect(fake.callsOf('set_double_tap_profile_map').at(-1)).toEqual({ mapping: { ctrl: 7, alt: null, shift: null } });
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Zone d’essai' }));
  });
});

describe('trial step', () => {
  async function renderTrial(onFinished = vi.fn()) {
    const mappings = createTriggerMappingsStore();
    mappings.connect();
    const recording = createRecordingStateStore();
    recording.connect();
    render(
      <RecordingStateContext.Provider value={recording}>
        <SetupAssistant
          initialStep="trial"
          recordKey={RECORD_KEY}
          mappings={mappings}
          profiles={[{ id: 7, name: 'Courrier' }]}
          profilesLoaded
          onReloadProfiles={async () => []}
          speechmikeConnected={false}
          onClose={() => {}}
          onFinished={onFinished}
        />
      </RecordingStateContext.Provider>,
    );
    await flush();
    return { field: screen.getByRole('textbox', { name: 'Zone d’essai' }), onFinished };
  }

  const release = (field: HTMLElement, key: string) => fireEvent.keyUp(field, { key });

  it.each([
    ['two Ctrl releases 500 ms apart', ['Control', 500, 'Control'], null, 0],
    ['two Ctrl releases 400 ms apart', ['Control', 400, 'Control'], null, 1],
    ['Ctrl then Alt', ['Control', 100, 'Alt'], null, 0],
    ['a double Alt, which has no profile', ['Alt', 100, 'Alt'], null, 0],
    ['a double Ctrl while the global shortcut started a recording', ['Control', 100, 'Control'], 'recording', 0],
  ] as const)('%s', async (_name, [first, gap, second], changedTo, toggles) => {
    let state = 'idle';
    const fake = bridge({ get_recording_state: () => ({ state }) });
    const { field } = await renderTrial();
    release(field, first);
    await flush(gap);
    release(field, second);
    if (changedTo) state = changedTo;
    await flush(300);
    expect(fake.callsOf('toggle_voice_transcription_for_profile')).toEqual(toggles ? [{ profileId: 7 }] : []);
  });

  it('names the shortcut to use, and says what happens while the dictation records and is transcribed', async () => {
    const fake = bridge();
    await renderTrial();
    expect(screen.getByText(/« Double appui sur Ctrl » pour commencer/)).toBeInTheDocument();
    const state = screen.getByRole('status');
    expect(state).toBeEmptyDOMElement();
    fake.fire('recording_state', { state: 'recording' });
    expect(state).toHaveTextContent('Enregistrement en cours Parlez normalement.');
    fake.fire('recording_state', { state: 'processing' });
    expect(state).toHaveTextContent('Transcription en cours Votre texte arrive dans quelques instants.');
    fake.fire('recording_state', { state: 'idle' });
    expect(state).toBeEmptyDOMElement();
  });

  it('takes the final text of each transcription result, and finishes from 8 characters', async () => {
    const fake = bridge();
    const { field, onFinished } = await renderTrial();
    const finish = screen.getByRole('button', { name: 'Terminer' });
    fake.fire('transcription_result', { final_text: 'Bonjou ' });
    expect(field).toHaveValue('Bonjou ');
    expect(finish).toBeDisabled();
    fake.fire('transcription_result', { final_text: '   ' });
    expect(field).toHaveValue('Bonjou ');
    fireEvent.change(field, { target: { value: ' 1234567 ' } });
    expect(finish).toBeDisabled();
    fake.fire('transcription_result', { text: 'Bonjour à tous' });
    expect(finish).toBeEnabled();

    fireEvent.click(finish);
    await flush();
    expect(onFinished).toHaveBeenCalledOnce();
    expect(fake.callsOf('set_double_tap_profile_map')).toHaveLength(1);
    expect(fake.callsOf('set_startup_settings')).toEqual([
      {
        settings: {
          minimize_to_tray_on_launch: false,
          close_to_tray: true,
          badge_visibility: 'always',
          launch_at_login: true,
        },
      },
    ]);
    const record = JSON.parse(window.localStorage.getItem(RECORD_KEY)!);
    expect(record).toEqual({ completed_at: expect.any(String), last_seen_version: 1 });
  });
});
