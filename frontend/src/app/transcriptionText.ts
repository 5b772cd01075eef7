// The text a transcription result finally produced, as the trial field and the transcription page read it.
import type { TranscriptionResultPayload } from '../ipc';
import { extrasFromResult } from '../main/homeState';

const TEXT_FIELDS = ['text', 'transcribed_text', 'transcription', 'plain_text', 'report_plain_text', 'result'] as const;

const isBlank = (text: string) => text.trim() === '';

/** The final text, or null when the result has none. A blank text counts only when voice commands were applied (they may empty it). */
export function finalTextOf(result: TranscriptionResultPayload | null | undefined): string | null {
  if (result === null || typeof result !== 'object' || result.success === false) return null;
  if ('final_text' in result && result.final_text !== undefined && result.final_text !== null) {
    return typeof result.final_text === 'string' && !isBlank(result.final_text) ? result.final_text : null;
  }
  const commandsApplied = extrasFromResult(result).commandsApplied.length > 0;
  for (const field of TEXT_FIELDS) {
    const value = result[field];
    if (typeof value === 'string') {
      if (!isBlank(value) || commandsApplied) return value;
    } else if (
      value !== null &&
      typeof value === 'object' &&
      typeof (value as { final_text?: unknown }).final_text === 'string'
    ) {
      return (value as { final_text: string }).final_text;
    }
  }
  return null;
}
