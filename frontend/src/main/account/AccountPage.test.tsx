import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MainApp } from '../MainApp';
import { RecordingStateContext, createRecordingStateStore } from '../../app/recordingState';
import { setupAssistantKey } from '../../app/storage';
import { installFakeBridge, type Handler } from '../../test/fakeBridge';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

const CONFIG = {
  base_url: 'https://api.vellorand.example',
  api_key: '',
  device_id: 'dev-1',
  device_platform: 'windows',
  device_label: 'Poste accueil',
  voice_profile_id: null,
  dual_profile_id: null,
  text_action_profile_id: null,
};

/** The account page with a back-end whose configuration follows `set_backend_config`. */
async function openAccount(apiKey: string, overrides: Record<string, Handler> = {}) {
  let config = { ...CONFIG, api_key: apiKey };
  // The assistant was completed on this storage profile: it stays closed.
  window.localStorage.setItem(
    setupAssistantKey(null),
    JSON.stringify({ completed_at: '2026-01-01T00:00:00Z', last_seen_version: 1 }),
  );
  const fake = installFakeBridge('main', {
    get_recording_state: () => ({ state: 'idle' }),
    get_speechmike_status: () => false,
    get_backend_config: () => config,
    set_backend_config: ({ config: next }) => {
      config = next as typeof config;
      return null;
    },
    get_double_tap_profile_map: () => ({ ctrl: 7 }),
    get_speechmike_profile_map: () => ({}),
    backend_health_check: () => ({ status: 'ok' }),
    backend_list_profiles: () => {
      if (config.api_key === '' || config.api_key === 'wrong')
        throw JSON.stringify({ message: 'invalid api key', status: 401, request_id: 'r-1', type: 'backend_response' });
      return [{ id: 7, name: 'Courrier (dual ASR)' }];
    },
    backend_list_instruction_templates: () => [],
    sync_pull: () => null,
    set_ui_locale: () => null,
    request_account_login_code: () => ({ status: 'sent' }),
    revoke_current_device_token: () => ({ status: 'revoked' }),
    ...overrides,
  });
  const recording = createRecordingStateStore();
  render(
    <RecordingStateContext.Provider value={recording}>
      <MainApp />
    </RecordingStateContext.Provider>,
  );
  await flush();
  fake.fire('tray_navigate', 'account');
  await flush();
  return { fake, config: () => config };
}

const summary = () => document.querySelector<HTMLElement>('.account-summary')!;

async function signIn(email: string, code: string) {
  fireEvent.change(screen.getByRole('textbox', { name: 'Adresse e-mail' }), { target: { value: email } });
  fireEvent.click(screen.getByRole('button', { name: 'Recevoir un code' }));
  await flush();
  const codeField = screen.queryByRole('textbox', { name: 'Code' });
  if (!codeField) return;
  fireEvent.change(codeField, { target: { value: code } });
  fireEvent.click(screen.getByRole('button', { name: 'Valider' }));
  await flush();
}

describe('account summary', () => {
  it.each([
    ['vello_abc', 'Appareil connecté', 'Courrier'],
    ['legacy-123', 'Clé d’accès classique', 'Courrier'],
    ['', 'Aucun compte connecté sur cet appareil.', null],
  ])('credential %j shows %s', async (apiKey, kindText, profile) => {
    await openAccount(apiKey);
    expect(summary()).toHaveTextContent(kindText);
    expect(summary()).toHaveTextContent(/Appareil\s: Poste accueil/);
    if (profile) expect(within(summary()).getByRole('listitem')).toHaveTextContent(profile);
    else expect(summary()).toHaveTextContent('Connectez-vous avec votre adresse e-mail pour recevoir un code.');
  });
});

describe('signing in with an e-mail code', () => {
  it('asks the configured service for a code, then stores and checks it', async () => {
    const { fake, config } = await openAccount('');
    await signIn('  ana@example.fr ', ' vello_new ');
    expect(fake.callsOf('request_account_login_code')).toEqual([
      {
        baseUrl: 'https://api.vellorand.example',
        email: 'ana@example.fr',
        deviceLabel: 'Poste accueil',
        platform: 'windows',
      },
    ]);
    expect(fake.callsOf('set_backend_config')).toEqual([{ config: { ...CONFIG, api_key: 'vello_new' } }]);
    expect(config().api_key).toBe('vello_new');
    expect(screen.getByText('Cet appareil est connecté. Vous pouvez commencer à dicter.')).toBeInTheDocument();
    expect(summary()).toHaveTextContent('Appareil connecté');
  });

  it('shows the code step with its address after the code was sent', async () => {
    const { fake } = await openAccount('');
    fireEvent.change(screen.getByRole('textbox', { name: 'Adresse e-mail' }), { target: { value: 'ana@example.fr' } });
    fireEvent.click(screen.getByRole('button', { name: 'Recevoir un code' }));
    await flush();
    expect(screen.getByText('Un code vous a été envoyé par e-mail.')).toBeInTheDocument();
    expect(screen.getByText('Saisissez le code reçu à ana@example.fr.')).toBeInTheDocument();
    expect(fake.callsOf('set_backend_config')).toHaveLength(0);
  });

  it.each([
    ['a text', () => 'sent'],
    ['null', () => null],
    ['an array', () => []],
  ])('refuses a code reply that is %s', async (_name, reply) => {
    const { fake } = await openAccount('', { request_account_login_code: reply });
    await signIn('ana@example.fr', 'vello_new');
    expect(screen.getByText('Réponse incomplète du service. Réessayez.')).toBeInTheDocument();
    expect(screen.queryByRole('textbox', { name: 'Code' })).toBeNull();
    expect(fake.callsOf('set_backend_config')).toHaveLength(0);
  });

  it("shows the service's refusal of the e-mail", async () => {
    const { fake } = await openAccount('', { request_account_login_code: () => Promise.reject('Unknown account') });
    await signIn('ana@example.fr', 'x');
    expect(screen.getByRole('alert')).toHaveTextContent('Unknown account');
    expect(fake.callsOf('set_backend_config')).toHaveLength(0);
  });

  it('puts the previous credential back when the code is refused', async () => {
    const { fake, config } = await openAccount('');
    // A working legacy key is kept while the user tries a device sign-in.
    fake.handlers.get_backend_config = () => ({ ...config(), api_key: 'legacy-123' });
    await signIn('ana@example.fr', 'wrong');
    expect(fake.callsOf('set_backend_config')).toEqual([
      { config: { ...CONFIG, api_key: 'wrong' } },
      { config: { ...CONFIG, api_key: 'legacy-123' } },
    ]);
    expect(config().api_key).toBe('legacy-123');
    expect(screen.getByRole('alert')).toHaveTextContent('r-1');
    expect(screen.queryByText('Cet appareil est connecté. Vous pouvez commencer à dicter.')).toBeNull();
  });
});

describe('signing out', () => {
  const confirmLogout = async (answer: 'Annuler' | 'Se déconnecter') => {
    fireEvent.click(within(summary()).getByRole('button', { name: 'Se déconnecter' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: answer }));
    await flush();
  };

  it.each([
    ['a device token', 'vello_abc', () => ({ status: 'revoked' }), 1, 'Cet appareil est déconnecté.'],
    [
      'a device token the service cannot revoke',
      'vello_abc',
      () => Promise.reject('{"message":"down","status":503}'),
      1,
      'Déconnecté sur cet appareil ; le service n’a pas pu être prévenu.',
    ],
    ['a legacy key', 'legacy-123', () => ({}), 0, 'Cet appareil est déconnecté.'],
  ])('with %s', async (_name, apiKey, revoke, revocations, text) => {
    const { fake, config } = await openAccount(apiKey, { revoke_current_device_token: revoke });
    await confirmLogout('Se déconnecter');
    expect(fake.callsOf('revoke_current_device_token')).toHaveLength(revocations);
    expect(fake.callsOf('set_backend_config')).toEqual([{ config: { ...CONFIG, api_key: '' } }]);
    expect(config()).toEqual({ ...CONFIG, api_key: '' });
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(summary()).toHaveTextContent('Non connecté');
  });

  it('does nothing when the user cancels', async () => {
    const { fake } = await openAccount('vello_abc');
    await confirmLogout('Annuler');
    expect(fake.callsOf('revoke_current_device_token')).toHaveLength(0);
    expect(fake.callsOf('set_backend_config')).toHaveLength(0);
  });
});
