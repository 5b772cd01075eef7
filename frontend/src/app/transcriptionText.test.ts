import { describe, expect, it } from 'vitest';
import { finalTextOf } from './transcriptionText';

describe('final text of a transcription result', () => {
  it.each([
    ['final_text wins', { final_text: 'Bonjour', text: 'autre' }, 'Bonjour'],
    ['a blank final_text is none', { final_text: '  ', text: 'autre' }, null],
    ['a failed result has none', { success: false, final_text: 'Bonjour' }, null],
    ['first non-blank text field', { text: ' ', transcribed_text: 'Dicté', plain_text: 'plus loin' }, 'Dicté'],
    ['report text', { report_plain_text: 'Compte rendu' }, 'Compte rendu'],
    ['an object with final_text', { result: { final_text: 'Imbriqué' } }, 'Imbriqué'],
    ['a blank text counts after voice commands', { text: '', commands_applied: ['effacer'] }, ''],
    ['nothing usable', { text: 42, result: { other: 1 } }, null],
    ['not an object', null, null],
  ])('%s', (_name, result, expected) => {
    expect(finalTextOf(result as never)).toBe(expected);
  });
});
