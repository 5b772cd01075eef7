// Renders the two views on a fake bridge with answers for the commands they call at start.
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import { BadgeApp } from '../badge/BadgeApp';
import { MainApp } from '../main/MainApp';
import { RecordingStateContext, createRecordingStateStore } from '../app/recordingState';
import { installFakeBridge, type FakeBridge, type Handler } from './fakeBridge';

/** Lets fake timers and pending promises run (tests use fake timers). */
export const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

async function renderView(
  label: string,
  view: React.ReactNode,
  handlers: Record<string, Handler>,
): Promise<FakeBridge> {
  const fake = installFakeBridge(label, handlers);
  const store = createRecordingStateStore();
  store.connect();
  render(<RecordingStateContext.Provider value={store}>{view}</RecordingStateContext.Provider>);
  await flush();
  return fake;
}

export function renderMain(overrides: Record<string, Handler> = {}): Promise<FakeBridge> {
  return renderView('main', <MainApp />, {
    get_recording_state: () => ({ state: 'idle' }),
    get_speechmike_status: () => true,
    get_backend_config: () => ({ api_key: 'vello_token', base_url: 'http://127.0.0.1:1' }),
    get_double_tap_profile_map: () => ({ ctrl: 7 }),
    get_speechmike_profile_map: () => ({}),
    backend_health_check: () => ({ status: 'ok' }),
    backend_list_profiles: () => [{ id: 7, name: 'Courrier', settings: { mode: 'stt' } }],
    backend_list_instruction_templates: () => [],
    sync_pull: () => null,
    set_ui_locale: () => null,
    clipboard_paste: () => 'copied text',
    inject_text: () => null,
    ...overrides,
  });
}

export function renderBadge(overrides: Record<string, Handler> = {}): Promise<FakeBridge> {
  return renderView('badge', <BadgeApp />, {
    get_recording_state: () => ({ state: 'idle', timestamp_ms: 0 }),
    get_speechmike_status: () => false,
    list_audio_input_devices: () => ['Built-in microphone'],
    get_startup_settings: () => ({ badge_visibility: 'always' }),
    get_dictation_context_session: () => null,
    refresh_dictation_context_session: () => null,
    set_badge_visible: () => null,
    set_recording_state: () => null,
    focus_main_window: () => null,
    'plugin:window|set_size': () => null,
    ...overrides,
  });
}
