import { describe, expect, it } from 'vitest';
import type { ServiceProfile } from '../../ipc';
import {
  addWording,
  budgetUsed,
  collidesWithOrganisation,
  exportText,
  fieldNames,
  localDraft,
  organisationTemplates,
  organisationVocabulary,
  proposedWordings,
  readImport,
  readPersonal,
  suggestedDraft,
  type PersonalTemplate,
} from './templatesModel';

const personal = (id: number, triggers: string[], name = `Modèle ${id}`): PersonalTemplate => ({
  id,
  name,
  triggers,
  content: 'Texte',
  enabled: true,
});

const PROFILES: ServiceProfile[] = [
  {
    id: 4,
    settings: {
      mode: ' Medical_Dictation ',
      macros: [
        { id: 'org-thorax', name: 'Thorax', triggers: ['radio thorax'], content: 'Radio normale' },
        { name: 'Genou' },
      ],
      custom_vocabulary: ['IRM', 'Lemaire'],
    },
  },
  {
    id: 5,
    settings: {
      mode: 'stt',
      macros: [{ id: 'x', name: 'Ignoré', triggers: ['ignoré'] }],
      custom_vocabulary: ['Ignoré'],
    },
  },
];

describe('templates read from the service', () => {
  it('normalises personal templates and reads the organisation ones from medical profiles only', () => {
    expect(readPersonal(null)).toEqual([]);
    expect(
      readPersonal([{ id: 1, name: 'A', triggers: 'a', content: 'x' }, { id: 2, enabled: false }, { name: 'no id' }]),
    ).toEqual([
      { id: 1, name: 'A', triggers: [], content: 'x', enabled: true },
      { id: 2, name: '', triggers: [], content: '', enabled: false },
    ]);
    expect(organisationTemplates(PROFILES)).toEqual([
      { id: 'org-thorax', name: 'Thorax', triggers: ['radio thorax'], content: 'Radio normale' },
      { id: '4-1', name: 'Genou', triggers: [], content: '' },
    ]);
    expect(organisationVocabulary(PROFILES)).toEqual(['IRM', 'Lemaire']);
  });

  it('counts distinct texts against the budget, folded by French rules, at most 80', () => {
    const org = organisationTemplates(PROFILES);
    // IRM, Lemaire, radio thorax, Thorax, Genou; then "ÉCHO" and "écho " fold together, "irm" repeats.
    expect(budgetUsed(['IRM', 'Lemaire'], org, [])).toBe(5);
    expect(budgetUsed(['IRM', 'Lemaire'], org, [personal(1, ['ÉCHO', 'irm', ' '], 'écho ')])).toBe(6);
    const many = Array.from({ length: 100 }, (_, i) => `terme ${i}`);
    expect(budgetUsed(many, [], [])).toBe(80);
  });
});

describe('wordings', () => {
  const full = Array.from({ length: 8 }, (_, i) => `mot ${i}`);
  it.each([
    ['appended, trimmed', ['a'], '  radio genou ', [], { wordings: ['a', 'radio genou'] }],
    ['blank ignored', ['a'], '   ', [], { wordings: ['a'] }],
    ['already listed ignored', ['Radio Genou'], 'radio genou', [], { wordings: ['Radio Genou'] }],
    ['a ninth refused', full, 'neuvième', [], { error: 'macros.formErrorTriggerCount', params: { max: 8 } }],
    [
      'used by another personal template refused',
      [],
      'ÉCHO ',
      [personal(2, ['écho'])],
      { error: 'macros.formErrorTriggerDuplicate', params: { trigger: 'ÉCHO' } },
    ],
  ])('%s', (_, list, typed, others, expected) => {
    expect(addWording(list, typed, others)).toEqual(expected);
  });

  it('only warns when an organisation template uses a wording', () => {
    const org = organisationTemplates(PROFILES);
    expect(collidesWithOrganisation(['Radio Thorax '], org)).toBe(true);
    expect(collidesWithOrganisation(['radio genou'], org)).toBe(false);
  });

  it.each([
    ['Examen', [], ['modèle examen', 'insère examen', 'examen']],
    [' Examen ', ['Examen'], ['modèle examen', 'insère examen']],
    ['   ', [], []],
  ])('proposes for the name %j with %j', (name, listed, expected) => {
    expect(proposedWordings(name, listed)).toEqual(expected);
  });
});

describe('fields of a text', () => {
  it.each([
    ['[DATE] puis [Date] et [DATE]', ['DATE']],
    ['[ nom ] né le [date de naissance]', ['nom', 'date de naissance']],
    ['[] [a\nb] [' + 'x'.repeat(61) + '] [ok]', ['ok']],
    ['pas de champ', []],
  ])('%j', (text, names) => {
    expect(fieldNames(text)).toEqual(names);
  });
});

describe('export and import', () => {
  it('exports name, wordings, text and switch with two-space indentation', () => {
    expect(exportText([{ ...personal(3, ['x']), enabled: false }])).toBe(
      '[\n  {\n    "name": "Modèle 3",\n    "triggers": [\n      "x"\n    ],\n    "content": "Texte",\n    "enabled": false\n  }\n]',
    );
  });

  it.each([
    ['not JSON', '{oops', null],
    ['not an array', '{"name":"A"}', null],
    [
      'skips elements without wordings, name or text',
      JSON.stringify([
        { name: 'A', triggers: ['a'], content: 'x', enabled: false },
        { name: 'B', triggers: [], content: 'x' },
        { name: ' ', triggers: ['c'], content: 'x' },
        { name: 'D', triggers: ['d', 3], content: ' ' },
        'E',
        { name: 'F', triggers: Array.from({ length: 9 }, (_, i) => `f${i}`), content: 'y' },
      ]),
      [
        { name: 'A', triggers: ['a'], content: 'x', enabled: false },
        { name: 'F', triggers: Array.from({ length: 9 }, (_, i) => `f${i}`), content: 'y', enabled: true },
      ],
    ],
  ])('%s', (_, text, expected) => {
    expect(readImport(text)).toEqual(expected);
  });
});

describe('drafts', () => {
  it.each([
    ['  compte rendu de radio du genou droit.', 'Compte rendu de radio du', 'compte rendu de radio du'],
    ['écho normale !?', 'Écho normale', 'écho normale'],
    ['   ', '', null],
  ])('local draft of %j', (text, name, wording) => {
    const draft = localDraft(text);
    expect(draft.name).toBe(name);
    expect(draft.triggers).toEqual(wording === null ? [] : [wording]);
    expect(draft.state).toBe('fallback');
  });

  it('cuts a long dictation to 20,000 characters and marks it', () => {
    const draft = localDraft(`  ${'a'.repeat(25_000)}  `);
    expect(draft.content).toHaveLength(20_000);
    expect(draft.truncated).toBe(true);
    expect(localDraft('court').truncated).toBe(false);
  });

  it('reads a suggestion: the first eight wordings, its fields and where it came from', () => {
    const draft = suggestedDraft({
      name: 'Genou',
      triggers: Array.from({ length: 10 }, (_, i) => `g${i}`),
      content: 'Genou [côté]',
      variables: [{ name: 'côté' }],
      source: 'llm',
      source_truncated: true,
    });
    expect(draft).toMatchObject({
      name: 'Genou',
      content: 'Genou [côté]',
      variables: 1,
      truncated: true,
      state: 'suggested',
    });
    expect(draft.triggers).toHaveLength(8);
    expect(suggestedDraft({ name: 'x', source: 'rules' }).state).toBe('fallback');
  });
});
