import { describe, expect, it } from 'vitest';
import { isShortcutBlocked, resolveSection, sectionForShortcut, sectionVisible } from './sections';

describe('resolveSection', () => {
  it.each([
    ['accueil', 'accueil'],
    ['home', 'accueil'],
    ['history', 'historique'],
    ['historique', 'historique'],
    ['triggers', 'profils'],
    ['profiles', 'profils'],
    ['profils', 'profils'],
    ['instructions', 'instructions'],
    ['macros', 'modeles'],
    ['modeles', 'modeles'],
    ['context', 'contexte'],
    ['contexte', 'contexte'],
    ['account', 'compte'],
    ['compte', 'compte'],
    ['settings', 'avance'],
    ['advanced', 'avance'],
    ['avance', 'avance'],
    ['about', 'apropos'],
    ['apropos', 'apropos'],
    ['content', 'contenu'],
    ['contenu', 'contenu'],
    ['aide', 'contenu'],
    ['transcribe', 'transcrire'],
    ['transcrire', 'transcrire'],
    ['unknown', null],
    ['Settings', null],
    ['toString', null],
    [null, null],
    [3, null],
  ])('%j -> %j', (value, expected) => {
    expect(resolveSection(value)).toBe(expected);
  });
});

describe('sectionForShortcut', () => {
  const key = (code: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean }> = {}) => ({
    ctrlKey: true,
    altKey: false,
    metaKey: false,
    code,
    ...mods,
  });
  it.each([
    ['Ctrl+1', key('Digit1'), 'accueil'],
    ['Ctrl+Numpad2', key('Numpad2'), 'historique'],
    ['Ctrl+3', key('Digit3'), 'profils'],
    ['Ctrl+4', key('Digit4'), 'instructions'],
    ['Ctrl+5', key('Digit5'), 'compte'],
    ['Ctrl+6', key('Digit6'), 'avance'],
    ['Ctrl+7 has no section', key('Digit7'), null],
    ['Ctrl+Alt+1', key('Digit1', { altKey: true }), null],
    ['Ctrl+Meta+1', key('Digit1', { metaKey: true }), null],
    ['1 without Ctrl', key('Digit1', { ctrlKey: false }), null],
    ['Ctrl+0', key('Digit0'), null],
  ])('%s', (_name, event, expected) => {
    expect(sectionForShortcut(event)).toBe(expected);
  });

  it('stays out of text fields, editable content and dialogs', () => {
    document.body.innerHTML = `
      <input id="i"><textarea id="t"></textarea><select id="s"></select>
      <div id="e" contenteditable="true"></div>
      <div role="dialog"><button id="d">x</button></div>
      <button id="b">y</button>`;
    for (const id of ['i', 't', 's', 'e', 'd']) expect(isShortcutBlocked(document.getElementById(id)), id).toBe(true);
    expect(isShortcutBlocked(document.getElementById('b'))).toBe(false);
    expect(isShortcutBlocked(null)).toBe(false);
  });
});

describe('sectionVisible', () => {
  it.each([
    ['modeles', ['stt', undefined], false],
    ['modeles', [], false],
    ['modeles', ['stt', 'medical_dictation'], true],
    ['modeles', [' Medical_Dictation '], true],
    ['modeles', ['MEDICAL_DICTATION'], true],
    ['modeles', ['medical dictation', 'medical_dictation_v2', 42, null], false],
    ['historique', [], true],
  ] as const)('%s with modes %j -> %s', (id, modes, expected) => {
    expect(sectionVisible(id, modes)).toBe(expected);
  });
});
