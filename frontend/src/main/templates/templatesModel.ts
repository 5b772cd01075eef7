// The templates section's rules: reading the personal and organisation templates, the wordings and
// their limits, the fields of a text, export and import, and the draft made from a dictation.
import type { DictationMacroSuggestion, ServiceProfile } from '../../ipc';
import type { MessageKey } from '../../i18n';
import { isMedicalDictation, profileMode, profileSettings } from '../../app/profiles';

export const MAX_PERSONAL = 16;
export const MAX_WORDINGS = 8;
export const VOCABULARY_BUDGET = 80;
export const MAX_DRAFT_CHARS = 20_000;
export const EXPORT_FILE_NAME = 'modeles-vellorand.json';

export interface PersonalTemplate {
  id: number;
  name: string;
  triggers: string[];
  content: string;
  enabled: boolean;
}

export interface OrganisationTemplate {
  id: string;
  name: string;
  triggers: string[];
  content: string;
}

/** Wordings and names are compared trimmed and lower-cased by French rules. */
export function fold(text: string): string {
  return text.trim().toLocaleLowerCase('fr');
}

const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');
const textsOf = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];

export function readPersonal(list: unknown): PersonalTemplate[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((m): m is Record<string, unknown> => m !== null && typeof m === 'object' && typeof m.id === 'number')
    .map((m) => ({
      id: m.id as number,
      name: textOf(m.name),
      triggers: textsOf(m.triggers),
      content: textOf(m.content),
      enabled: m.enabled !== false,
    }));
}

const medicalProfiles = (profiles: readonly ServiceProfile[]) =>
  profiles.filter((p) => isMedicalDictation(profileMode(p)));

export function organisationTemplates(profiles: readonly ServiceProfile[]): OrganisationTemplate[] {
  return medicalProfiles(profiles).flatMap((profile) => {
    const macros = profileSettings(profile).macros;
    if (!Array.isArray(macros)) return [];
    return macros
      .filter((m): m is Record<string, unknown> => m !== null && typeof m === 'object')
      .map((m, position) => ({
        id: typeof m.id === 'string' ? m.id : `${profile.id}-${position}`,
        name: textOf(m.name),
        triggers: textsOf(m.triggers),
        content: textOf(m.content),
      }));
  });
}

export function organisationVocabulary(profiles: readonly ServiceProfile[]): string[] {
  return medicalProfiles(profiles).flatMap((profile) => textsOf(profileSettings(profile).custom_vocabulary));
}

/** Distinct texts the microphone must know: vocabulary, every wording and every name, at most the budget. */
export function budgetUsed(
  vocabulary: readonly string[],
  organisation: readonly OrganisationTemplate[],
  personal: readonly PersonalTemplate[],
): number {
  const texts = [
    ...vocabulary,
    ...[...organisation, ...personal].flatMap((template) => [...template.triggers, template.name]),
  ];
  const distinct = new Set(texts.map(fold).filter((text) => text !== ''));
  return Math.min(distinct.size, VOCABULARY_BUDGET);
}

export type WordingResult = { wordings: string[] } | { error: MessageKey; params?: Record<string, string | number> };

/**
 * Adds a typed wording. `others` are the personal templates other than the one edited; a wording
 * already in the list, or blank, leaves it as it is.
 */
export function addWording(
  wordings: readonly string[],
  typed: string,
  others: readonly PersonalTemplate[],
): WordingResult {
  const wording = typed.trim();
  if (wording === '') return { wordings: [...wordings] };
  if (wordings.length >= MAX_WORDINGS) return { error: 'macros.formErrorTriggerCount', params: { max: MAX_WORDINGS } };
  const key = fold(wording);
  if (others.some((t) => t.triggers.some((w) => fold(w) === key))) {
    return { error: 'macros.formErrorTriggerDuplicate', params: { trigger: wording } };
  }
  if (wordings.some((w) => fold(w) === key)) return { wordings: [...wordings] };
  return { wordings: [...wordings, wording] };
}

/** "modèle n", "insère n" and n, for the folded name, less those already listed. */
export function proposedWordings(name: string, wordings: readonly string[]): string[] {
  const n = fold(name);
  if (n === '') return [];
  const listed = new Set(wordings.map(fold));
  return [`modèle ${n}`, `insère ${n}`, n].filter((w) => !listed.has(fold(w)));
}

export function collidesWithOrganisation(
  wordings: readonly string[],
  organisation: readonly OrganisationTemplate[],
): boolean {
  const org = new Set(organisation.flatMap((t) => t.triggers.map(fold)));
  return wordings.some((w) => org.has(fold(w)));
}

const FIELD = /\[([^[\]\n]{1,60})\]/g;

/** The text cut into plain parts and bracketed fields, for the preview. */
export function textParts(text: string): { text: string; field: boolean }[] {
  const parts: { text: string; field: boolean }[] = [];
  let last = 0;
  for (const match of text.matchAll(FIELD)) {
    if (match.index > last) parts.push({ text: text.slice(last, match.index), field: false });
    parts.push({ text: match[0], field: true });
    last = match.index + match[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), field: false });
  return parts;
}

/** The distinct field names (trimmed; repeats compared as wordings are), in order of appearance. */
export function fieldNames(text: string): string[] {
  const seen = new Set<string>();
  const names: string[] = [];
  for (const match of text.matchAll(FIELD)) {
    const name = match[1].trim();
    const key = fold(name);
    if (key === '' || seen.has(key)) continue;
    seen.add(key);
    names.push(name);
  }
  return names;
}

export interface TemplateForm {
  name: string;
  triggers: string[];
  content: string;
  enabled: boolean;
}

export function formError(form: TemplateForm): MessageKey | null {
  if (form.name.trim() === '') return 'macros.formErrorName';
  if (form.triggers.length === 0) return 'macros.formErrorTriggers';
  if (form.content.trim() === '') return 'macros.formErrorContent';
  return null;
}

export function exportText(personal: readonly PersonalTemplate[]): string {
  return JSON.stringify(
    personal.map(({ name, triggers, content, enabled }) => ({ name, triggers, content, enabled })),
    null,
    2,
  );
}

/** The templates a file holds, or null when it is not a JSON array; unusable elements are skipped. */
export function readImport(text: string): TemplateForm[] | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) return null;
  return parsed.flatMap((element: unknown) => {
    if (element === null || typeof element !== 'object' || Array.isArray(element)) return [];
    const e = element as Record<string, unknown>;
    const triggers = textsOf(e.triggers);
    if (typeof e.name !== 'string' || e.name.trim() === '') return [];
    if (typeof e.content !== 'string' || e.content.trim() === '' || triggers.length === 0) return [];
    return [{ name: e.name, triggers, content: e.content, enabled: e.enabled !== false }];
  });
}

export interface Draft extends TemplateForm {
  /** How many fields the service found; null for a local draft. */
  variables: number | null;
  truncated: boolean;
  state: 'suggested' | 'fallback';
}

/** The draft made here from a dictation: five words for the name, the text cut to 20,000 characters. */
export function localDraft(dictation: string): Draft {
  const words = dictation.trim().split(/\s+/).slice(0, 5).join(' ');
  const bare = words.replace(/[.,;:!?\s]+$/, '');
  const name = bare.charAt(0).toLocaleUpperCase('fr') + bare.slice(1);
  const text = dictation.trim();
  return {
    name,
    triggers: name === '' ? [] : [name.toLocaleLowerCase('fr')],
    content: text.slice(0, MAX_DRAFT_CHARS),
    enabled: true,
    variables: null,
    truncated: text.length > MAX_DRAFT_CHARS,
    state: 'fallback',
  };
}

/** The draft the service suggested. */
export function suggestedDraft(reply: DictationMacroSuggestion | null | undefined): Draft {
  const r = reply ?? {};
  return {
    name: textOf(r.name),
    triggers: textsOf(r.triggers).slice(0, MAX_WORDINGS),
    content: textOf(r.content),
    enabled: true,
    variables: Array.isArray(r.variables) ? r.variables.length : 0,
    truncated: r.source_truncated === true,
    state: r.source === 'llm' ? 'suggested' : 'fallback',
  };
}
