// The context page's rules: the vocabulary it shows before the service answers, and how typed text
// becomes terms.
import type { ContextVocabulary, ContextVocabularyTerm } from '../../ipc';

export const CONTEXT_MODES = ['automatic', 'review', 'manual'] as const;
export const MAX_TERMS_PER_ADD = 50;
export const TERM_KIND = 'term';

export const DEFAULT_VOCABULARY: ContextVocabulary = {
  settings: { enabled: false, mode: 'review' },
  state: { version: 1, terms: [], active_document: null },
};

/** The pieces of the text between line breaks, semicolons and commas, trimmed, the first 50. */
export function splitTerms(text: string): string[] {
  return text
    .split(/[\r\n;,]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
    .slice(0, MAX_TERMS_PER_ADD);
}

/** A reply that is a vocabulary record, else null (the shown vocabulary then stays). */
export function readVocabulary(value: unknown): ContextVocabulary | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Partial<ContextVocabulary>;
  if (!v.settings || typeof v.settings !== 'object' || !v.state || typeof v.state !== 'object') return null;
  return {
    settings: {
      enabled: v.settings.enabled === true,
      mode: String(v.settings.mode ?? DEFAULT_VOCABULARY.settings.mode),
    },
    state: {
      version: typeof v.state.version === 'number' ? v.state.version : DEFAULT_VOCABULARY.state.version,
      terms: Array.isArray(v.state.terms) ? v.state.terms : [],
      active_document: v.state.active_document ?? null,
    },
  };
}

export function acceptedTerms(vocabulary: ContextVocabulary): ContextVocabularyTerm[] {
  return vocabulary.state.terms.filter((term) => term && term.status === 'accepted');
}
