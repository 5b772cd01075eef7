// The feedback dialog's rules: when a suggestion may be asked for, the page's own rate limit,
// the request with its one retry, and saving the suggestion as an active instruction template.
import { CommandError, emitToAll, invoke, type InstructionSettings } from '../../ipc';
import { STORAGE_KEYS, readJson, writeJson } from '../../app/storage';
import type { Translate } from './historyModel';

export const RATE_WINDOW_MS = 60_000;
export const RATE_MAX = 10;
export const MAX_ACTIVE_TEMPLATES = 5;
// The service refuses an empty comment; this one asks it to infer the rule from the two texts.
export const INFERRED_RULE_COMMENT =
  'Déduis la règle à partir des différences entre le texte original et le texte corrigé attendu.';
const COMMENT_REQUIRED = 'user_correction_comment is required';

export interface FeedbackInput {
  original: string;
  corrected: string;
  comment: string;
}

/** There is something to learn from: a comment, or a corrected text that differs. */
export function hasFeedbackContent({ original, corrected, comment }: FeedbackInput): boolean {
  return comment.trim() !== '' || corrected.trim() !== original.trim();
}

/** The generation times still inside the window, oldest first. */
export function recentGenerations(times: unknown, nowMs: number): number[] {
  if (!Array.isArray(times)) return [];
  return times
    .filter((t): t is number => typeof t === 'number' && Number.isFinite(t) && t <= nowMs && nowMs - t < RATE_WINDOW_MS)
    .sort((a, b) => a - b);
}

/** Whole seconds until one more generation is allowed (a started second counts); 0 when allowed now. */
export function rateLimitWaitSeconds(times: unknown, nowMs: number): number {
  const recent = recentGenerations(times, nowMs);
  if (recent.length < RATE_MAX) return 0;
  // The count falls under the limit once this time leaves the window.
  const leaving = recent[recent.length - RATE_MAX];
  return Math.ceil((leaving + RATE_WINDOW_MS - nowMs) / 1000);
}

export function readGenerationTimes(): unknown {
  return readJson<unknown>(STORAGE_KEYS.feedbackRateLimit);
}

export function recordGeneration(nowMs: number): void {
  writeJson(STORAGE_KEYS.feedbackRateLimit, [...recentGenerations(readGenerationTimes(), nowMs), nowMs]);
}

export interface Suggestion {
  content: string;
  title: string;
}

const trimmedText = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

function asksForComment(error: unknown): boolean {
  const text = error instanceof CommandError ? error.message : String(error);
  return text.toLowerCase().includes(COMMENT_REQUIRED);
}

/** Asks the service for an instruction; an empty comment the service insists on is replaced once. */
export async function requestSuggestion(input: FeedbackInput): Promise<Suggestion> {
  const base = {
    originalTextSnippet: input.original.trim() === '' ? null : input.original.trim(),
    correctedText: input.corrected.trim() === '' ? null : input.corrected,
  };
  const comment = input.comment.trim();
  let reply;
  try {
    reply = await invoke('backend_generate_feedback_instruction', { ...base, userCorrectionComment: comment });
  } catch (error) {
    if (comment !== '' || !asksForComment(error)) throw error;
    reply = await invoke('backend_generate_feedback_instruction', {
      ...base,
      userCorrectionComment: INFERRED_RULE_COMMENT,
    });
  }
  return {
    content: trimmedText(reply?.suggested_instruction_content),
    title: trimmedText(reply?.suggested_instruction_title),
  };
}

function localIsoDate(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function templateName(title: string, today: Date, t: Translate): string {
  const collapsed = title.replace(/\s+/g, ' ').trim();
  return collapsed || t('feedback.defaultName', { date: localIsoDate(today) });
}

/** A template id as the service may write it: a whole number, or a text holding one. */
export function templateIdOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isSafeInteger(value) && value >= 0 ? value : null;
  if (typeof value === 'string' && /^\d+$/.test(value.trim())) {
    const id = Number(value.trim());
    return Number.isSafeInteger(id) ? id : null;
  }
  return null;
}

/** The active ids with `id` last, without repeats, keeping the most recent five. */
export function activeIdsWith(current: unknown, id: number): number[] {
  const ids = Array.isArray(current) ? current.map(templateIdOf).filter((v): v is number => v !== null) : [];
  const unique = [...new Set(ids)].filter((v) => v !== id);
  return [...unique, id].slice(-MAX_ACTIVE_TEMPLATES);
}

/**
 * Creates the template and activates it. Only the creation can fail the save: the activation is
 * a convenience, and without the current settings it is skipped rather than overwriting them.
 */
export async function saveSuggestion(name: string, content: string): Promise<void> {
  const created = await invoke('backend_create_instruction_template', { name, scope: 'all', content });
  const id = templateIdOf(created?.id);
  if (id !== null) {
    const settings: InstructionSettings | null = await invoke('get_instruction_settings').catch(() => null);
    if (settings) {
      const next: InstructionSettings = {
        apply_instructions: true,
        active_template_ids: activeIdsWith(settings.active_template_ids, id),
      };
      await invoke('set_instruction_settings', { settings: next }).catch(() => {});
    }
  }
  // The instructions page reloads its templates on this signal.
  await emitToAll('instruction_templates_updated', { source: 'feedback' }).catch(() => {});
}
