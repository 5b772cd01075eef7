// The file transcription form's decisions: the file's name, the default profile and how the
// service's answer reads.
import type {
  HistoryFilters,
  HistoryRecord,
  ServiceProfile,
  TranscribeFileResult,
  TranscriptionWarning,
} from '../../ipc';
import type { MessageKey } from '../../i18n';
import { classifyError, foldText, type ErrorNotice } from '../../app/errors';
import { finalTextOf } from '../../app/transcriptionText';
import { extrasFromResult, warningTextKey } from '../homeState';

export const AUDIO_EXTENSIONS = ['wav', 'mp3', 'm4a', 'flac', 'ogg', 'aac', 'wma'] as const;
export const PROVENANCE_VERSION_LENGTH = 12;

/** The newest history row only: its profile is the form's first choice. */
export const LATEST_ROW_FILTERS: HistoryFilters = {
  start_date: null,
  end_date: null,
  username_contains: null,
  text_contains: null,
  device_scope: null,
  device_id: null,
  local_device_id: null,
  limit: 1,
  offset: 0,
};

/** The last part of a path after "/" or "\". */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

/**
 * The profile chosen at first, as the select's value ("" for the service's default): the newest
 * history row's when listed, else the preferred one when listed, else the first listed profile.
 */
export function defaultProfileId(
  latest: Pick<HistoryRecord, 'profile_id'> | null,
  preferred: number | null,
  profiles: readonly Pick<ServiceProfile, 'id'>[],
): string {
  const listed = (id: unknown): id is number => typeof id === 'number' && profiles.some((p) => p.id === id);
  if (listed(latest?.profile_id)) return String(latest.profile_id);
  if (listed(preferred)) return String(preferred);
  return profiles.length > 0 ? String(profiles[0].id) : '';
}

export type WarningLine = { key: MessageKey } | { text: string };

export interface TranscribeResult {
  /** Null when the service recognised no text. */
  text: string | null;
  warnings: WarningLine[];
  provenance: { version: string; source: string | null } | null;
}

export type TranscribeOutcome = { kind: 'result'; result: TranscribeResult } | { kind: 'failure'; notice: ErrorNotice };

const EMPTY_RESULT: TranscribeResult = { text: null, warnings: [], provenance: null };

function warningLine(warning: TranscriptionWarning): WarningLine {
  const key = warningTextKey(warning);
  return key ? { key } : { text: typeof warning.message === 'string' ? warning.message : (warning.type ?? '') };
}

/** Reads `backend_transcribe_file`'s answer: a result to show, or a failure to classify. */
export function readTranscribeAnswer(answer: TranscribeFileResult | null): TranscribeOutcome {
  if (answer !== null && typeof answer === 'object' && answer.success === false) {
    const message = typeof answer.message === 'string' && answer.message.trim() !== '' ? answer.message : null;
    if (message !== null && foldText(message).includes('empty transcription'))
      return { kind: 'result', result: EMPTY_RESULT };
    const notice =
      message !== null
        ? classifyError(message)
        : { ...classifyError(''), messageKey: 'errors.transcriptionFailed' as const };
    return { kind: 'failure', notice };
  }
  const version = answer?.profile_version;
  const source = answer?.profile_version_source;
  const hasVersion = (typeof version === 'string' && version !== '') || typeof version === 'number';
  return {
    kind: 'result',
    result: {
      text: finalTextOf(answer),
      warnings: extrasFromResult(answer).warnings.map(warningLine),
      provenance: hasVersion
        ? {
            version: String(version).slice(0, PROVENANCE_VERSION_LENGTH),
            source: typeof source === 'string' && source !== '' ? source : null,
          }
        : null,
    },
  };
}
