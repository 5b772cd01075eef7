// The instructions page's rules: which templates it keeps and how the active list is cleaned.
import type { InstructionSettings, InstructionTemplate } from '../../ipc';

export const TEMPLATE_SCOPE = 'all';
export const MAX_ACTIVE = 5;
export const EMPTY_SETTINGS: InstructionSettings = { apply_instructions: false, active_template_ids: [] };

/** The listed templates; anything but a list counts as none, and every one is kept with the scope "all". */
export function readTemplates(value: unknown): InstructionTemplate[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((t): t is Record<string, unknown> => t !== null && typeof t === 'object' && typeof t.id === 'number')
    .map((t) => ({
      id: t.id as number,
      name: typeof t.name === 'string' ? t.name : '',
      content: typeof t.content === 'string' ? t.content : '',
      scope: TEMPLATE_SCOPE,
    }));
}

export function readSettings(value: unknown): InstructionSettings {
  if (value === null || typeof value !== 'object') return EMPTY_SETTINGS;
  const v = value as Partial<Record<keyof InstructionSettings, unknown>>;
  return {
    apply_instructions: v.apply_instructions === true,
    active_template_ids: Array.isArray(v.active_template_ids)
      ? v.active_template_ids.filter((id): id is number => typeof id === 'number')
      : [],
  };
}

/**
 * The active ids that name a listed template, in order, without repeats, at most five; `changed`
 * says whether they differ from the ids received.
 */
export function cleanSettings(
  settings: InstructionSettings,
  templates: InstructionTemplate[],
): { settings: InstructionSettings; changed: boolean } {
  const known = new Set(templates.map((t) => t.id));
  const ids = [...new Set(settings.active_template_ids.filter((id) => known.has(id)))].slice(0, MAX_ACTIVE);
  const received = settings.active_template_ids;
  const changed = ids.length !== received.length || ids.some((id, i) => id !== received[i]);
  return { settings: { ...settings, active_template_ids: ids }, changed };
}

/** Ticks or unticks a template; a sixth active one is refused by returning the settings unchanged. */
export function setActive(settings: InstructionSettings, id: number, active: boolean): InstructionSettings {
  const ids = settings.active_template_ids;
  if (!active) return { ...settings, active_template_ids: ids.filter((v) => v !== id) };
  if (ids.includes(id) || ids.length >= MAX_ACTIVE) return settings;
  return { ...settings, active_template_ids: [...ids, id] };
}

/** The first three lines of a template's content, as the list shows them. */
export function contentPreview(content: string): string {
  return content.split(/\r?\n/).slice(0, 3).join('\n');
}
