import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, renderMain } from '../../test/views';
import type { Handler } from '../../test/fakeBridge';
import { defaultProfileId, fileNameOf, readTranscribeAnswer } from './transcribeModel';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('transcription form decisions', () => {
  it.each([
    ['C:\\Users\\a\\Music\\réunion 12.mp3', 'réunion 12.mp3'],
    ['/home/a/dictée.wav', 'dictée.wav'],
    ['C:\\audio/mixed\\last.ogg', 'last.ogg'],
    ['plain.flac', 'plain.flac'],
  ])('the name of %j is %j', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  const PROFILES = [{ id: 4 }, { id: 7 }, { id: 9 }];
  it.each([
    ['the newest row’s listed profile', { profile_id: 9 }, 7, PROFILES, '9'],
    ['the preferred one when the row’s is not listed', { profile_id: 99 }, 7, PROFILES, '7'],
    ['the preferred one without a row', null, 7, PROFILES, '7'],
    ['the first listed one when the preferred is not listed', { profile_id: null }, 99, PROFILES, '4'],
    ['the default without profiles', { profile_id: 9 }, 9, [], ''],
  ])('the default profile is %s', (_name, latest, preferred, profiles, expected) => {
    expect(defaultProfileId(latest, preferred, profiles)).toBe(expected);
  });

  it.each([
    ['min_duration', 'home.result.warning.tooShort'],
    ['empty_transcription', 'transcribe.resultReadyNoText'],
    ['deadline_fallback', 'home.result.warning.deadlineFallback'],
    ['mic_level_low', 'home.result.warning.micLevelLow'],
    ['mic_clipping', 'home.result.warning.micClipping'],
  ])('a %s warning reads as %s', (type, key) => {
    const outcome = readTranscribeAnswer({ text: 'x', warnings: [{ type, message: 'raw' }] });
    expect(outcome).toMatchObject({ kind: 'result', result: { warnings: [{ key }] } });
  });

  it('an unknown warning shows its own message, and the provenance its first 12 characters', () => {
    const outcome = readTranscribeAnswer({
      final_text: 'Texte',
      warnings: [{ type: 'new_kind', message: 'Something new' }],
      profile_version: '0123456789abcdef',
      profile_version_source: 'cache',
    });
    expect(outcome).toEqual({
      kind: 'result',
      result: {
        text: 'Texte',
        warnings: [{ text: 'Something new' }],
        provenance: { version: '0123456789ab', source: 'cache' },
      },
    });
  });

  it.each([
    [
      'an empty transcription, in any case',
      { success: false, message: 'Empty TRANSCRIPTION returned' },
      'result',
      null,
    ],
    ['another message, classified', { success: false, message: 'connection refused' }, 'failure', 'errors.network'],
    ['no message', { success: false }, 'failure', 'errors.transcriptionFailed'],
  ])('"success" false with %s', (_name, answer, kind, key) => {
    const outcome = readTranscribeAnswer(answer);
    expect(outcome.kind).toBe(kind);
    if (outcome.kind === 'result') expect(outcome.result.text).toBeNull();
    else expect(outcome.notice.messageKey).toBe(key);
  });
});

describe('transcription section', () => {
  const open = (handlers: Record<string, Handler> = {}) =>
    renderMain({
      history_list: () => [{ id: 1, profile_id: 7 }],
      backend_list_profiles: () => [
        { id: 7, name: 'Courrier', settings: { mode: 'stt' } },
        { id: 8, name: 'Notes', settings: { mode: 'stt' } },
      ],
      backend_transcribe_file: () => ({ success: true, text: 'Bonjour', warnings: [{ type: 'mic_level_low' }] }),
      clipboard_copy: () => null,
      ...handlers,
    });

  it('opens with the requested file, sends it and shows the text, warnings and copy mark', async () => {
    const fake = await open();
    fake.fire('request_transcription', { path: 'C:\\audio\\dictée 3.wav' });
    await flush();
    expect(screen.getByText('Fichier choisi : C:\\audio\\dictée 3.wav')).toBeInTheDocument();
    expect(screen.getByLabelText('Nom dans l’historique')).toHaveValue('dictée 3.wav');
    expect(screen.getByLabelText('Profil')).toHaveValue('7');
    expect(fake.callsOf('history_list')).toEqual([
      { filters: expect.objectContaining({ limit: 1, offset: 0, text_contains: null }) },
    ]);

    fireEvent.change(screen.getByLabelText('Profil'), { target: { value: '8' } });
    fireEvent.click(screen.getByText('Transcrire'));
    await flush();
    expect(fake.callsOf('backend_transcribe_file')).toEqual([
      { filePath: 'C:\\audio\\dictée 3.wav', filename: 'dictée 3.wav', profileId: 8 },
    ]);
    const result = screen.getByText('Résultat').closest('.transcribe-result') as HTMLElement;
    expect(within(result).getByText('Bonjour')).toBeInTheDocument();
    expect(within(result).getByText('Le niveau du micro était très faible.')).toBeInTheDocument();

    fireEvent.click(within(result).getByText('Copier le texte'));
    await flush();
    expect(fake.callsOf('clipboard_copy')).toEqual([{ text: 'Bonjour' }]);
    expect(result.querySelector('.copied-mark')).not.toBeNull();
    await flush(1799);
    expect(result.querySelector('.copied-mark')).not.toBeNull();
    await flush(1);
    expect(result.querySelector('.copied-mark')).toBeNull();
  });

  it('a failure is classified, offers the history and keeps the form for another attempt', async () => {
    let calls = 0;
    const fake = await open({
      backend_transcribe_file: () => {
        calls += 1;
        return calls === 1
          ? Promise.reject('{"message":"connection refused","status":null,"type":"request_error"}')
          : { text: 'Enfin' };
      },
    });
    fake.fire('drag_drop', { paths: ['/tmp/a.mp3', '/tmp/b.mp3'] });
    await flush();
    fireEvent.change(screen.getByLabelText('Nom dans l’historique'), { target: { value: '  ' } });
    fireEvent.click(screen.getByText('Transcrire'));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Connexion impossible.');
    expect(fake.callsOf('backend_transcribe_file')[0]).toEqual({
      filePath: '/tmp/a.mp3',
      filename: null,
      profileId: 7,
    });

    fireEvent.click(within(screen.getByRole('alert')).getByText('Historique'));
    await flush();
    expect(screen.getByRole('button', { name: 'Historique', current: 'page' })).toBeInTheDocument();
    fireEvent.click(document.querySelector('button[data-section="transcrire"]')!);
    await flush();
    // Coming back, the section opens with the same file.
    expect(screen.getByText('Fichier choisi : /tmp/a.mp3')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Transcrire'));
    await flush();
    expect(screen.getByText('Enfin')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('the file dialog offers one audio file and its choice replaces the file and clears the result', async () => {
    const fake = await open({ 'plugin:dialog|open': () => 'D:\\rec\\memo.m4a' });
    fake.fire('request_transcription', { path: '/tmp/first.wav' });
    await flush();
    fireEvent.click(screen.getByText('Transcrire'));
    await flush();
    expect(screen.getByText('Bonjour')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Choisir un fichier'));
    await flush();
    expect(fake.callsOf('plugin:dialog|open')).toEqual([
      {
        options: {
          multiple: false,
          directory: false,
          filters: [{ name: 'Fichier audio', extensions: ['wav', 'mp3', 'm4a', 'flac', 'ogg', 'aac', 'wma'] }],
        },
      },
    ]);
    expect(screen.getByLabelText('Nom dans l’historique')).toHaveValue('memo.m4a');
    expect(screen.queryByText('Bonjour')).toBeNull();
  });

  it('without a file the send button is disabled and a failed dialog shows the notice', async () => {
    await open({ 'plugin:dialog|open': () => Promise.reject('dialog refused') });
    fireEvent.click(document.querySelector('button[data-section="transcrire"]')!);
    await flush();
    expect(screen.getByText('Transcrire')).toBeDisabled();
    fireEvent.click(screen.getByText('Choisir un fichier'));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('dialog refused');
  });
});
