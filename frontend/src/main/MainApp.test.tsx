import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { syncLanguageWithBackend } from '../app/hooks';
import { setLanguageOverride, type Language } from '../i18n';
import { useBrowserLocale } from '../test/browserLocale';
import type { FakeBridge } from '../test/fakeBridge';
import { setBrowserLanguages } from '../test/setup';
import { flush, renderMain } from '../test/views';
import { formatElapsed, levelOf } from './homeState';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
const languageSelect = () => document.querySelector<HTMLSelectElement>('select[name="language"]')!;

describe('main view frame', () => {
  it('opens sections from tray_navigate through the alias table', async () => {
    const fake = await renderMain();
    expect(heading()).toBe('Prêt à dicter');
    fake.fire('tray_navigate', 'settings');
    expect(heading()).toBe('Préférences');
    fake.fire('tray_navigate', 'aide');
    expect(heading()).toBe('Aide & actualités');
    fake.fire('tray_navigate', 'unknown');
    expect(heading()).toBe('Aide & actualités');
  });

  it('follows Ctrl+digit shortcuts except while typing', async () => {
    await renderMain();
    fireEvent.keyDown(window, { code: 'Digit2', ctrlKey: true });
    expect(heading()).toBe('Historique');
    fireEvent.keyDown(window, { code: 'Digit1', ctrlKey: true, altKey: true });
    expect(heading()).toBe('Historique');
    fireEvent.keyDown(window, { code: 'Digit6', ctrlKey: true });
    const select = languageSelect();
    select.focus();
    fireEvent.keyDown(select, { code: 'Digit1', ctrlKey: true });
    expect(heading()).toBe('Préférences');
    select.blur();
    fireEvent.keyDown(window, { code: 'Digit1', ctrlKey: true });
    expect(heading()).toBe('Prêt à dicter');
  });

  it('checks the service, then refreshes profiles and pulls history once', async () => {
    const fake = await renderMain();
    expect(screen.getByRole('button', { name: 'Connexion · Prêt' })).toBeInTheDocument();
    expect(fake.callsOf('backend_list_profiles')).toHaveLength(1);
    expect(fake.callsOf('sync_pull')).toHaveLength(1);
    await flush(30_000);
    expect(fake.callsOf('backend_health_check')).toHaveLength(2);
    expect(fake.callsOf('sync_pull')).toHaveLength(1);
  });

  it('asks for setup and checks nothing without a credential', async () => {
    const fake = await renderMain({ get_backend_config: () => ({ api_key: '  ' }) });
    expect(screen.getByRole('button', { name: 'Connexion · Configuration requise' })).toBeInTheDocument();
    expect(fake.callsOf('backend_health_check')).toHaveLength(0);
  });

  it('shows the classified service error without leaking the credential', async () => {
    await renderMain({
      backend_health_check: () => {
        throw JSON.stringify({
          message: 'Authorization: Bearer vello_secret rejected',
          request_id: 'r-9',
          status: 401,
          type: 'backend_response',
        });
      },
    });
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('Authentification refusée.');
    expect(alert).toHaveTextContent('r-9');
    expect(alert.textContent).not.toContain('vello_secret');
  });

  it('lists shortcuts mapped to a missing profile until dismissed', async () => {
    await renderMain({ get_double_tap_profile_map: () => ({ ctrl: 7, alt: 99 }) });
    const notice = screen.getByText('Raccourcis à vérifier').closest('div')!;
    expect(notice).toHaveTextContent('Double appui sur Alt');
    fireEvent.click(within(notice).getByRole('button', { name: 'Plus tard' }));
    expect(screen.queryByText('Raccourcis à vérifier')).toBeNull();
  });

  it('shows on Preferences the microphone advice the badge sent just before opening it', async () => {
    const fake = await renderMain();
    fake.fire('mic_level_advice', 'clipping');
    fake.fire('tray_navigate', 'settings');
    await flush();
    expect(heading()).toBe('Préférences');
    expect(screen.getByText('Votre micro sature')).toBeInTheDocument();
  });

  it('switches language for the page and tells the back-end', async () => {
    const fake = await renderMain();
    const stop = syncLanguageWithBackend();
    fireEvent.keyDown(window, { code: 'Digit6', ctrlKey: true });
    fireEvent.change(languageSelect(), { target: { value: 'en' } });
    await flush();
    expect(heading()).toBe('Preferences');
    expect(document.documentElement.lang).toBe('en');
    expect(fake.callsOf('set_ui_locale').at(-1)).toEqual({ locale: 'en' });
    expect(window.localStorage.getItem('vellorand_locale_override_v1')).toBe('en');
    // The program serves the next load's document in the page's language.
    expect(document.cookie).toBe('vellorand_lang=en');
    fireEvent.change(languageSelect(), { target: { value: '' } });
    await flush();
    expect(heading()).toBe('Préférences');
    expect(document.cookie).toBe('vellorand_lang=fr');
    stop();
  });
});

describe('home page live state', () => {
  it.each([
    [0, '00:00'],
    [999, '00:00'],
    [61_000, '01:01'],
    [600_000, '10:00'],
  ])('formats %i ms as %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it.each([
    [{ rms: 0.01, peak: 0.05 }, 0.18],
    [{ rms: 0.001, peak: 0.3 }, 0.54],
    [{ rms: 0.5, peak: 0.9 }, 1],
  ])('level of %j is %f', (sample, level) => {
    expect(levelOf(sample)).toBeCloseTo(level);
  });

  it('runs the timer and the silence notice while recording', async () => {
    const fake = await renderMain();
    fake.fire('recording_state', { state: 'recording' });
    await flush();
    expect(screen.getByText('Enregistrement en cours')).toBeInTheDocument();
    await flush(3000);
    expect(screen.getByText('00:03')).toBeInTheDocument();

    fake.fire('recording_audio_level', { rms: 0.001, peak: 0.01, timestamp_ms: 10_000 });
    fake.fire('recording_audio_level', { rms: 0.001, peak: 0.01, timestamp_ms: 12_000 });
    expect(screen.queryByText(/Aucun son capté/)).toBeNull();
    fake.fire('recording_audio_level', { rms: 0.002, peak: 0.01, timestamp_ms: 12_001 });
    expect(screen.getByText(/Aucun son capté/)).toBeInTheDocument();
    fake.fire('recording_audio_level', { rms: 0.05, peak: 0.2, timestamp_ms: 12_100 });
    expect(screen.queryByText(/Aucun son capté/)).toBeNull();
    const bars = document.querySelectorAll<HTMLElement>('.level-meter .bar');
    expect(bars).toHaveLength(10);
    expect(bars[9].style.height).toBe('90%');
    expect(bars[0].style.height).toBe('4%');
  });

  it('announces the state but not the timer', async () => {
    const fake = await renderMain();
    const region = screen.getByRole('status', { name: 'État de la dictée' });
    fake.fire('recording_state', { state: 'recording' });
    await flush();
    const announced = region.textContent;
    expect(announced).toContain('Enregistrement en cours');
    await flush(2000);
    expect(screen.getByText('00:02')).toBeInTheDocument();
    expect(region.textContent).toBe(announced);
  });

  it('shows a recording error sent while another section is open', async () => {
    const fake = await renderMain();
    fireEvent.keyDown(window, { code: 'Digit2', ctrlKey: true });
    fake.fire('recording_error', { detail: 'quota reached' });
    fireEvent.keyDown(window, { code: 'Digit1', ctrlKey: true });
    expect(screen.getByRole('alert')).toHaveTextContent('Quota dépassé.');
  });

  it('shows results, hides "inserted" after 8 s and retries a clipboard result', async () => {
    const fake = await renderMain();
    expect(screen.getByText(/Utilisez « Double appui sur Ctrl »/)).toBeInTheDocument();

    fake.fire('injection_succeeded', { method: 'sendinput' });
    expect(screen.getByText('Texte inséré')).toBeInTheDocument();
    await flush(8000);
    expect(screen.queryByText('Texte inséré')).toBeNull();

    fake.fire('injection_succeeded', { method: 'clipboard' });
    await flush(20_000);
    expect(screen.getByText('Texte dans le presse-papiers')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Réinsérer' }));
    await flush();
    expect(fake.callsOf('inject_text')).toEqual([{ text: 'copied text' }]);

    fake.fire('injection_failed', { reason: 'target window closed' });
    expect(screen.getByRole('heading', { name: 'Insertion impossible' })).toBeInTheDocument();
    expect(screen.getByText('target window closed')).toBeInTheDocument();
    fake.handlers.clipboard_paste = () => '';
    fireEvent.click(screen.getByRole('button', { name: 'Réinsérer' }));
    await flush();
    expect(screen.getByText('Le presse-papiers est vide.')).toBeInTheDocument();
  });

  it('lists voice commands and warnings of the last result until a recording starts', async () => {
    const fake = await renderMain();
    fake.fire('transcription_result', {
      raw: { commands_applied: [' new paragraph ', ''] },
      warnings: [
        { type: 'unknown_macro', message: 'chest x-ray' },
        { type: 'min_duration', message: '' },
      ],
    });
    expect(screen.getByText('new paragraph')).toBeInTheDocument();
    expect(screen.getByText('Enregistrement trop court : rien n’a été transcrit.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Créer le modèle' })).toBeInTheDocument();
    fake.fire('recording_state', { state: 'recording' });
    await flush();
    expect(screen.queryByText('new paragraph')).toBeNull();
  });
});

describe('home page result wording', () => {
  const liveState = () => screen.getByLabelText('État de la dictée');
  const lines = () =>
    within(liveState())
      .queryAllByText(/./, { selector: 'p' })
      .map((p) => p.textContent);

  it.each([
    // A default result is said once, by the title.
    ['inserted', 'injection_succeeded', { method: 'sendinput' }, 'Texte inséré', []],
    [
      'inserted, own message',
      'injection_succeeded',
      { method: 'sendinput', message: 'Inséré dans Word' },
      'Texte inséré',
      ['Inséré dans Word', 'Le texte a été inséré dans votre application.'],
    ],
    ['clipboard', 'injection_succeeded', { method: 'clipboard' }, 'Texte dans le presse-papiers', []],
    [
      'clipboard, own message',
      'injection_succeeded',
      { method: 'clipboard', message: 'Collage refusé par la cible' },
      'Texte dans le presse-papiers',
      ['Collage refusé par la cible', 'Collez-le avec Ctrl+V là où vous le souhaitez.'],
    ],
    [
      'failed, reason',
      'injection_failed',
      { reason: 'target window closed' },
      'Insertion impossible',
      ['target window closed'],
    ],
    [
      'failed, reason code',
      'injection_failed',
      { reason: 'failed_focus_original_target: missing cached target window' },
      'Insertion impossible',
      ['La fenêtre où insérer le texte n’est plus disponible.'],
    ],
    ['failed, no reason', 'injection_failed', {}, 'Insertion impossible', []],
  ])('%s: title, then the own text before the default body', async (_name, event, payload, title, expected) => {
    const fake = await renderMain();
    fake.fire(event, payload);
    expect(within(liveState()).getByRole('heading', { level: 2 })).toHaveTextContent(title);
    expect(lines()).toEqual([...expected, expect.stringMatching(/^à /)]);
  });

  // A French or German page on an American English Windows: the time is the page's, not the system's.
  it.each<[Language, string]>([
    ['fr', 'à 19:56:17'],
    ['de', 'um 19:56:17'],
    ['en', 'at 19:56:17'],
  ])('says the time of the result in the interface language (%s), not the browser’s', async (lang, shown) => {
    setBrowserLanguages(['en-US', 'en']);
    useBrowserLocale('en-US');
    await setLanguageOverride(lang);
    vi.setSystemTime(new Date(2026, 11, 16, 19, 56, 17));
    const fake = await renderMain();
    fake.fire('injection_succeeded', { method: 'clipboard' });
    expect(document.querySelector('.result-at')?.textContent).toBe(shown);
  });
});

describe('home page state kept by the main view', () => {
  const goTo = (fake: FakeBridge, section: string) => fake.fire('tray_navigate', section);
  const liveTitle = () =>
    within(screen.getByLabelText('État de la dictée')).getByRole('heading', { level: 2 }).textContent;

  interface Case {
    name: string;
    atHome?: (fake: FakeBridge) => Promise<void>;
    away: (fake: FakeBridge) => Promise<void>;
    back: (fake: FakeBridge) => Promise<void>;
  }
  const cases: Case[] = [
    {
      name: 'a clipboard result that arrives on another section, with its retry',
      away: async (fake) => fake.fire('injection_succeeded', { method: 'clipboard' }),
      back: async (fake) => {
        expect(liveTitle()).toBe('Texte dans le presse-papiers');
        fireEvent.click(screen.getByRole('button', { name: 'Réinsérer' }));
        await flush();
        expect(fake.callsOf('inject_text')).toEqual([{ text: 'copied text' }]);
        expect(liveTitle()).toBe('Texte inséré');
      },
    },
    {
      name: 'a failed result shown before leaving',
      atHome: async (fake) => fake.fire('injection_failed', { reason: 'target window closed' }),
      away: async () => {},
      back: async () => {
        expect(liveTitle()).toBe('Insertion impossible');
        expect(screen.getByText('target window closed')).toBeInTheDocument();
      },
    },
    {
      name: 'the voice commands and warnings of the last result',
      away: async (fake) =>
        fake.fire('transcription_result', {
          commands_applied: ['new paragraph'],
          warnings: [{ type: 'unknown_macro', message: 'chest x-ray' }],
        }),
      back: async () => {
        expect(screen.getByText('new paragraph')).toBeInTheDocument();
        expect(screen.getByRole('button', { name: 'Créer le modèle' })).toBeInTheDocument();
      },
    },
    {
      name: 'an "inserted" result, which still goes 8 s after it came',
      atHome: async (fake) => fake.fire('injection_succeeded', { method: 'sendinput' }),
      away: async () => {
        await flush(5000);
      },
      back: async () => {
        expect(liveTitle()).toBe('Texte inséré');
        await flush(3000);
        expect(liveTitle()).toBe('Prêt');
      },
    },
    {
      name: 'the recording timer',
      atHome: async (fake) => {
        fake.fire('recording_state', { state: 'recording' });
        await flush(5000);
        expect(screen.getByText('00:05')).toBeInTheDocument();
      },
      away: async () => {
        await flush(3000);
      },
      back: async () => {
        expect(screen.getByText('00:08')).toBeInTheDocument();
        await flush(1000);
        expect(screen.getByText('00:09')).toBeInTheDocument();
      },
    },
    {
      name: 'the level meter and the silence notice',
      atHome: async (fake) => {
        fake.fire('recording_state', { state: 'recording' });
        await flush();
      },
      away: async (fake) => {
        fake.fire('recording_audio_level', { rms: 0.05, peak: 0.5, timestamp_ms: 1_000 });
        fake.fire('recording_audio_level', { rms: 0.005, peak: 0.01, timestamp_ms: 2_000 });
        fake.fire('recording_audio_level', { rms: 0.005, peak: 0.01, timestamp_ms: 4_001 });
      },
      back: async () => {
        const bars = document.querySelectorAll<HTMLElement>('.level-meter .bar');
        expect(Array.from(bars, (b) => b.style.height).slice(-3)).toEqual(['90%', '9%', '9%']);
        expect(screen.getByText(/Aucun son capté/)).toBeInTheDocument();
      },
    },
  ];

  it.each(cases)('keeps $name across a visit to another section', async ({ atHome, away, back }) => {
    const fake = await renderMain();
    await atHome?.(fake);
    goTo(fake, 'history');
    expect(heading()).toBe('Historique');
    await away(fake);
    goTo(fake, 'home');
    expect(heading()).toBe('Prêt à dicter');
    await back(fake);
  });

  it("clears the last result's lists when a recording starts on another section", async () => {
    const fake = await renderMain();
    fake.fire('transcription_result', { commands_applied: ['new paragraph'], warnings: [] });
    goTo(fake, 'history');
    fake.fire('recording_state', { state: 'recording' });
    await flush(2000);
    goTo(fake, 'home');
    expect(screen.queryByText('new paragraph')).toBeNull();
    expect(screen.getByText('00:02')).toBeInTheDocument();
  });
});

describe('templates from a dictation warning', () => {
  const navButton = (name: string) => within(screen.getByRole('navigation')).queryByRole('button', { name });

  it.each([
    [[{ id: 7, name: 'Courrier', settings: { mode: 'stt' } }], false],
    [
      [
        { id: 7, name: 'Courrier', settings: { mode: 'stt' } },
        { id: 8, name: 'Radiologie', settings: { mode: ' Medical_Dictation ' } },
      ],
      true,
    ],
    [[{ id: 8, name: 'Radiologie', kind: 'medical_dictation' }], true],
  ])('offers the templates section for profiles %j: %s', async (profiles, shown) => {
    await renderMain({ backend_list_profiles: () => profiles });
    expect(navButton('Modèles') !== null).toBe(shown);
  });

  it('drafts the unknown template from its name, and opens the templates section once it exists', async () => {
    const fake = await renderMain({
      backend_list_profiles: () => [{ id: 7, name: 'Radiologie', settings: { mode: 'medical_dictation' } }],
      backend_list_dictation_macros: () => [],
      backend_create_dictation_macro: () => ({ id: 1 }),
    });
    fake.fire('transcription_result', { warnings: [{ type: 'unknown_macro', message: ' Compte rendu IRM ' }] });
    fireEvent.click(screen.getByRole('button', { name: 'Créer le modèle' }));
    await flush();
    const dialog = screen.getByRole('dialog', { name: 'Brouillon de modèle' });
    expect(within(dialog).getByRole('textbox', { name: 'Nom' })).toHaveValue('Compte rendu IRM');
    expect(fake.callsOf('backend_suggest_dictation_macro')).toEqual([]);
    expect(heading()).toBe('Prêt à dicter');

    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Contenu' }), {
      target: { value: 'IRM [région] : normale.' },
    });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Créer' }));
    await flush();
    expect(fake.callsOf('backend_create_dictation_macro')).toEqual([
      { name: 'Compte rendu IRM', triggers: ['Compte rendu IRM'], content: 'IRM [région] : normale.', enabled: true },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(heading()).toBe('Modèles');
  });
});
