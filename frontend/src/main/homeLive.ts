// The home page's live state (last result, its extras, the recording's timer and level meter), kept by
// the main view so that it survives leaving the home section and coming back.
import { invoke, listen } from '../ipc';
import type { MessageKey } from '../i18n';
import type { RecordingStateStore } from '../app/recordingState';
import { readRecordingError, type RecordingError } from '../app/errors';
import {
  INSERTED_RESULT_MS,
  extrasFromResult,
  isLevelSample,
  levelOf,
  nextSilenceStart,
  resultFromFailure,
  resultFromSuccess,
  shiftLevels,
  type LastResult,
  type ResultExtras,
} from './homeState';
import { createListeners } from '../app/listeners';

export interface HomeLive {
  result: LastResult | null;
  extras: ResultExtras;
  retryNote: MessageKey | null;
  retrying: boolean;
  /** When the current recording was first seen (ms since the epoch), null when not recording. */
  recordingSince: number | null;
  levels: number[];
  silenceStart: number | null;
  lastSampleAt: number | null;
  /** The last failed recording, until dismissed or a new recording starts. */
  recordingError: RecordingError | null;
}

export interface HomeLiveStore {
  get(): HomeLive;
  subscribe(listener: () => void): () => void;
  /** Starts listening to the back-end and the recording state; returns the stop function. */
  connect(): () => void;
  dismiss(): void;
  /** Hides the recording error and, in the "error" state, returns the recording state to "idle". */
  dismissError(): void;
  /** Inserts the clipboard's text again, for a "clipboard" or "failed" result. */
  retry(): Promise<void>;
}

const NO_EXTRAS: ResultExtras = { commandsApplied: [], warnings: [] };

export function createHomeLiveStore(recording: RecordingStateStore, now: () => number = Date.now): HomeLiveStore {
  let state: HomeLive = {
    result: null,
    extras: NO_EXTRAS,
    retryNote: null,
    retrying: false,
    recordingSince: null,
    levels: [],
    silenceStart: null,
    lastSampleAt: null,
    recordingError: null,
  };
  // Outlives connect/disconnect so that reconnecting mid-recording does not restart the timer.
  let wasRecording = false;
  let dismissTimer: ReturnType<typeof setTimeout> | null = null;
  const listeners = createListeners();

  const update = (patch: Partial<HomeLive>) => {
    state = { ...state, ...patch };
    listeners.notify();
  };

  const cancelDismiss = () => {
    if (dismissTimer !== null) clearTimeout(dismissTimer);
    dismissTimer = null;
  };

  // "inserted" goes away by itself; "clipboard" and "failed" wait for the user.
  const planDismiss = () => {
    cancelDismiss();
    const shown = state.result;
    if (shown?.kind !== 'inserted') return;
    dismissTimer = setTimeout(
      () => {
        dismissTimer = null;
        if (state.result === shown) update({ result: null });
      },
      Math.max(0, shown.at + INSERTED_RESULT_MS - now()),
    );
  };

  const showResult = (result: LastResult | null) => {
    update({ result, retryNote: null });
    planDismiss();
  };

  const followRecording = () => {
    const recordingNow = recording.get() === 'recording';
    if (recordingNow && !wasRecording) {
      update({
        recordingSince: now(),
        levels: [],
        silenceStart: null,
        lastSampleAt: null,
        extras: NO_EXTRAS,
        recordingError: null,
      });
    } else if (!recordingNow && state.recordingSince !== null) {
      update({ recordingSince: null });
    }
    wasRecording = recordingNow;
  };

  return {
    get: () => state,
    subscribe: listeners.subscribe,
    connect() {
      const stops = [
        listen('injection_succeeded', (payload) => showResult(resultFromSuccess(payload, now()))),
        listen('injection_failed', (payload) => showResult(resultFromFailure(payload, now()))),
        listen('transcription_result', (payload) => update({ extras: extrasFromResult(payload) })),
        listen('recording_error', (payload) => {
          const error = readRecordingError(payload);
          if (error) update({ recordingError: error });
        }),
        listen('recording_audio_level', (sample) => {
          if (!isLevelSample(sample)) return;
          update({
            levels: shiftLevels(state.levels, levelOf(sample)),
            silenceStart: nextSilenceStart(state.silenceStart, sample),
            lastSampleAt: typeof sample.timestamp_ms === 'number' ? sample.timestamp_ms : state.lastSampleAt,
          });
        }),
        recording.subscribe(followRecording),
      ];
      followRecording();
      planDismiss();
      return () => {
        for (const stop of stops) stop();
        cancelDismiss();
      };
    },
    dismiss: () => showResult(null),
    dismissError() {
      update({ recordingError: null });
      if (recording.get() === 'error') invoke('set_recording_state', { value: 'idle' }).catch(() => {});
    },
    async retry() {
      update({ retrying: true, retryNote: null });
      try {
        const text = await invoke('clipboard_paste');
        if (!text) {
          update({ retryNote: 'home.result.retryEmpty' });
          return;
        }
        await invoke('inject_text', { text });
        showResult(resultFromSuccess({ method: 'paste' }, now()));
      } catch {
        update({ retryNote: 'home.result.retryFailed' });
      } finally {
        update({ retrying: false });
      }
    },
  };
}
