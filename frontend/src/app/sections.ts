import { isMedicalDictation } from './profiles';
import type { MessageKey } from '../i18n';

export type SectionId =
  | 'accueil'
  | 'historique'
  | 'transcrire'
  | 'profils'
  | 'modeles'
  | 'instructions'
  | 'contexte'
  | 'avance'
  | 'compte'
  | 'contenu'
  | 'apropos';

export type SectionGroup = 'first' | 'config' | 'bottom';

export interface Section {
  id: SectionId;
  labelKey: MessageKey;
  group: SectionGroup;
  digit: number | null;
}

export const SECTIONS: readonly Section[] = [
  { id: 'accueil', labelKey: 'nav.home', group: 'first', digit: 1 },
  { id: 'historique', labelKey: 'nav.history', group: 'first', digit: 2 },
  { id: 'transcrire', labelKey: 'nav.transcribe', group: 'first', digit: null },
  { id: 'profils', labelKey: 'nav.profilesTriggers', group: 'config', digit: 3 },
  { id: 'modeles', labelKey: 'nav.macros', group: 'config', digit: null },
  { id: 'instructions', labelKey: 'nav.instructions', group: 'config', digit: 4 },
  { id: 'contexte', labelKey: 'nav.context', group: 'config', digit: null },
  { id: 'avance', labelKey: 'nav.advanced', group: 'bottom', digit: 6 },
  { id: 'compte', labelKey: 'nav.account', group: 'bottom', digit: 5 },
  { id: 'contenu', labelKey: 'nav.content', group: 'bottom', digit: null },
  { id: 'apropos', labelKey: 'nav.about', group: 'bottom', digit: null },
];

const ALIASES: Readonly<Record<string, SectionId>> = {
  accueil: 'accueil',
  home: 'accueil',
  history: 'historique',
  historique: 'historique',
  triggers: 'profils',
  profiles: 'profils',
  profils: 'profils',
  instructions: 'instructions',
  macros: 'modeles',
  modeles: 'modeles',
  context: 'contexte',
  contexte: 'contexte',
  account: 'compte',
  compte: 'compte',
  settings: 'avance',
  advanced: 'avance',
  avance: 'avance',
  about: 'apropos',
  apropos: 'apropos',
  content: 'contenu',
  contenu: 'contenu',
  aide: 'contenu',
  transcribe: 'transcrire',
  transcrire: 'transcrire',
};

/** The section a navigation request or `tray_navigate` payload names, or null to ignore it. */
export function resolveSection(value: unknown): SectionId | null {
  if (typeof value !== 'string') return null;
  return Object.prototype.hasOwnProperty.call(ALIASES, value) ? ALIASES[value] : null;
}

/** Templates are only offered when some profile dictates with the medical mode. */
export function sectionVisible(id: SectionId, profileModes: readonly unknown[]): boolean {
  return id !== 'modeles' || profileModes.some(isMedicalDictation);
}

export interface ShortcutKey {
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  code: string;
}

/** The section a Ctrl+digit press opens, or null when the press is not a section shortcut. */
export function sectionForShortcut(event: ShortcutKey): SectionId | null {
  if (!event.ctrlKey || event.altKey || event.metaKey) return null;
  const match = /^(?:Digit|Numpad)([1-9])$/.exec(event.code);
  if (!match) return null;
  const digit = Number(match[1]);
  return SECTIONS.find((s) => s.digit === digit)?.id ?? null;
}

/** Shortcuts stay out of the way while the user types or works in a dialog. */
export function isShortcutBlocked(target: Element | null): boolean {
  if (!target) return false;
  const tag = target.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if ((target as HTMLElement).isContentEditable) return true;
  const editable = target.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') return true;
  return target.closest('dialog, [role="dialog"], [role="alertdialog"]') !== null;
}
