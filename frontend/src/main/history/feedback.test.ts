import { describe, expect, it } from 'vitest';
import { translate, type MessageKey, type Params } from '../../i18n';
import { DICTIONARIES } from '../../test/dictionaries';
import { installFakeBridge } from '../../test/fakeBridge';
import {
  INFERRED_RULE_COMMENT,
  activeIdsWith,
  hasFeedbackContent,
  rateLimitWaitSeconds,
  readGenerationTimes,
  recordGeneration,
  requestSuggestion,
  saveSuggestion,
  templateIdOf,
  templateName,
} from './feedback';

const t = (key: MessageKey, params?: Params) => translate(DICTIONARIES, 'fr', key, params);
const NOW = 1_800_000_000_000;

describe('feedback conditions', () => {
  it.each([
    ['an empty comment and an unchanged text', { original: 'Bonjour', corrected: ' Bonjour ', comment: '  ' }, false],
    ['a corrected text', { original: 'Bonjour', corrected: 'Bonsoir', comment: '' }, true],
    ['a comment', { original: 'Bonjour', corrected: 'Bonjour', comment: 'les noms propres' }, true],
    ['nothing at all', { original: '', corrected: '', comment: '' }, false],
  ])('%s: %s', (_name, input, allowed) => {
    expect(hasFeedbackContent(input)).toBe(allowed);
  });

  // Ten generations within 60 s; the eleventh waits until the oldest leaves the window.
  it.each<[string, unknown, number]>([
    ['nothing stored', null, 0],
    ['not an array', { a: 1 }, 0],
    ['nine in the window', Array.from({ length: 9 }, (_, i) => NOW - i * 1000), 0],
    [
      'ten, the oldest 10.2 s ago: a started second counts',
      Array.from({ length: 10 }, (_, i) => NOW - 10_200 + i * 10),
      50,
    ],
    ['ten, the oldest 59.5 s ago', [NOW - 59_500, ...Array.from({ length: 9 }, () => NOW - 100)], 1],
    [
      'ten, the oldest exactly 60 s ago, no longer counted',
      [NOW - 60_000, ...Array.from({ length: 9 }, () => NOW - 100)],
      0,
    ],
    ['ten with junk among them', [...Array.from({ length: 10 }, () => NOW - 30_000), 'x', null], 30],
  ])('rate limit, %s: wait %i s', (_name, times, wait) => {
    expect(rateLimitWaitSeconds(times, NOW)).toBe(wait);
  });

  it('records a generation and forgets times out of the window', () => {
    window.localStorage.setItem('vellorand_feedback_rate_limit_v1', JSON.stringify([NOW - 90_000, NOW - 1000]));
    recordGeneration(NOW);
    expect(readGenerationTimes()).toEqual([NOW - 1000, NOW]);
  });
});

describe('suggestion request', () => {
  const required = JSON.stringify({
    message: '{"detail":"user_correction_comment is required"}',
    status: 422,
    type: 'backend_response',
    request_id: null,
  });

  it('sends the texts, and retries once with the inferred-rule comment when the service needs one', async () => {
    const fake = installFakeBridge('main', {
      backend_generate_feedback_instruction: (args) => {
        if (args.userCorrectionComment === '') throw required;
        return {
          suggested_instruction_content: '  Écrire les dosages en chiffres. ',
          suggested_instruction_title: ' Dosages ',
        };
      },
    });
    await expect(requestSuggestion({ original: '  deux mg ', corrected: '2 mg', comment: ' ' })).resolves.toEqual({
      content: 'Écrire les dosages en chiffres.',
      title: 'Dosages',
    });
    expect(fake.callsOf('backend_generate_feedback_instruction')).toEqual([
      { originalTextSnippet: 'deux mg', correctedText: '2 mg', userCorrectionComment: '' },
      { originalTextSnippet: 'deux mg', correctedText: '2 mg', userCorrectionComment: INFERRED_RULE_COMMENT },
    ]);
  });

  it.each([
    ['a comment was given', 'en chiffres', required],
    [
      'another refusal',
      '',
      JSON.stringify({ message: 'quota', status: 429, type: 'backend_response', request_id: null }),
    ],
  ])('does not retry when %s', async (_name, comment, error) => {
    const fake = installFakeBridge('main', {
      backend_generate_feedback_instruction: () => {
        throw error;
      },
    });
    await expect(requestSuggestion({ original: '', corrected: '', comment })).rejects.toMatchObject({ raw: error });
    expect(fake.callsOf('backend_generate_feedback_instruction')).toEqual([
      { originalTextSnippet: null, correctedText: null, userCorrectionComment: comment },
    ]);
  });
});

describe('saving a suggestion', () => {
  it.each([
    ['  Dosages \n en   chiffres ', 'Dosages en chiffres'],
    [' \t', 'Correction du 2026-03-09'],
  ])('names the template from %j', (title, name) => {
    expect(templateName(title, new Date(2026, 2, 9, 23, 30), t)).toBe(name);
  });

  it.each<[unknown, number | null]>([
    [42, 42],
    [' 42 ', 42],
    ['4x', null],
    [-1, null],
    [1.5, null],
    [null, null],
  ])('reads the template id %j as %j', (value, id) => {
    expect(templateIdOf(value)).toBe(id);
  });

  it.each<[unknown, number, number[]]>([
    [[1, 2], 9, [1, 2, 9]],
    [[1, 2, 2, '3', 'x', 4, 5, 6], 9, [3, 4, 5, 6, 9]],
    [[9, 1], 9, [1, 9]],
    [null, 9, [9]],
  ])('activates among %j the id %i: %j', (current, id, expected) => {
    expect(activeIdsWith(current, id)).toEqual(expected);
  });

  it('creates the template for all, activates it and tells the other pages', async () => {
    const fake = installFakeBridge('main', {
      backend_create_instruction_template: () => ({ id: '17', name: 'x' }),
      get_instruction_settings: () => ({ apply_instructions: false, active_template_ids: [1, 2, 3, 4, 5] }),
      set_instruction_settings: (args) => args.settings,
    });
    await saveSuggestion('Dosages', 'Écrire les dosages en chiffres.');
    expect(fake.callsOf('backend_create_instruction_template')).toEqual([
      { name: 'Dosages', scope: 'all', content: 'Écrire les dosages en chiffres.' },
    ]);
    expect(fake.callsOf('set_instruction_settings')).toEqual([
      { settings: { apply_instructions: true, active_template_ids: [2, 3, 4, 5, 17] } },
    ]);
    expect(fake.emitted.map((e) => e.event)).toEqual(['instruction_templates_updated']);
  });

  it.each([
    [
      'the settings cannot be read: nothing is overwritten',
      {
        get_instruction_settings: () => {
          throw 'lock';
        },
      },
      0,
    ],
    [
      'the settings cannot be written',
      {
        get_instruction_settings: () => ({ apply_instructions: true, active_template_ids: [] }),
        set_instruction_settings: () => {
          throw 'lock';
        },
      },
      1,
    ],
  ])('still saves when %s', async (_name, handlers, writes) => {
    const fake = installFakeBridge('main', { backend_create_instruction_template: () => ({ id: 5 }), ...handlers });
    await expect(saveSuggestion('n', 'c')).resolves.toBeUndefined();
    expect(fake.callsOf('set_instruction_settings')).toHaveLength(writes);
    expect(fake.emitted.map((e) => e.event)).toEqual(['instruction_templates_updated']);
  });

  it('fails, without signalling, when the template cannot be created', async () => {
    const fake = installFakeBridge('main', {
      backend_create_instruction_template: () => {
        throw 'lock';
      },
    });
    await expect(saveSuggestion('n', 'c')).rejects.toMatchObject({ raw: 'lock' });
    expect(fake.callsOf('get_instruction_settings')).toHaveLength(0);
    expect(fake.emitted).toEqual([]);
  });
});
