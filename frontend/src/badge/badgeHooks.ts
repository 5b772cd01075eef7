// The badge's state, one hook per source: devices and settings, the context session, the notices.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { invoke, invokeShell, type DictationContextSession } from '../ipc';
import { readRecordingError, type RecordingError } from '../app/errors';
import { useBackendEvent } from '../app/hooks';
import { useRecordingStarts } from '../app/recordingState';
import { useAction } from '../app/useAction';
import { contentCacheScope, feedKey, readCachedFeed, readKey, readRevisionMap, unreadItems } from '../app/content';
import { readChannel } from '../app/updateChannel';
import { currentLanguage, subscribeLanguage } from '../i18n';
import {
  DEVICE_POLL_MS,
  MIC_PROBLEM_MS,
  contextPollDelay,
  micPresenceFrom,
  micProblemFrom,
  readVisibilitySetting,
  type BadgeVisibilitySetting,
  type MicProblem,
} from './badgeState';

export interface BadgeSources {
  speechmike: boolean;
  /** Null until the device list was read, and after a failed read. */
  micPresent: boolean | null;
  /** Null until the startup settings were read. */
  visibility: BadgeVisibilitySetting | null;
}

/** The dictation microphone, the input devices (polled) and the visibility setting. */
export function useBadgeSources(): BadgeSources {
  const [speechmike, setSpeechmike] = useState(false);
  const [micPresent, setMicPresent] = useState<boolean | null>(null);
  const [visibility, setVisibility] = useState<BadgeVisibilitySetting | null>(null);

  useEffect(() => {
    invoke('get_speechmike_status')
      .then((connected) => setSpeechmike(Boolean(connected)))
      .catch(() => {});
    invoke('get_startup_settings')
      .then((settings) => setVisibility(readVisibilitySetting(settings?.badge_visibility)))
      .catch(() => {});
    const pollDevices = () =>
      invoke('list_audio_input_devices')
        .then((list) => setMicPresent(micPresenceFrom(list)))
        .catch(() => setMicPresent(null));
    void pollDevices();
    const timer = setInterval(pollDevices, DEVICE_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  useBackendEvent('speechmike_status', (payload) => setSpeechmike(Boolean(payload)));
  useBackendEvent('window_prefs_changed', (payload) => setVisibility(readVisibilitySetting(payload?.badge_visibility)));
  return { speechmike, micPresent, visibility };
}

export type SessionChange = () => Promise<DictationContextSession | null>;

/** The dictation context session: loaded, replaced by events, refreshed and polled; edits show their failure. */
export function useContextSession(recording: string) {
  const [session, setSession] = useState<DictationContextSession | null>(null);
  const refreshing = useRef(false);

  useEffect(() => {
    invoke('get_dictation_context_session')
      .then((s) => setSession(s ?? null))
      .catch(() => {});
  }, []);

  const refresh = useCallback(async () => {
    if (refreshing.current) return;
    refreshing.current = true;
    try {
      setSession((await invoke('refresh_dictation_context_session')) ?? null);
    } catch {
      /* keep the last session */
    } finally {
      refreshing.current = false;
    }
  }, []);

  useBackendEvent('dictation_context_session', (payload) => {
    setSession(payload ?? null);
    if (payload === null && recording !== 'processing') void refresh();
  });
  useBackendEvent('context_vocabulary_updated', () => {
    if (recording !== 'processing') void refresh();
  });

  // Polling: the step counts the refreshes made in the current recording.
  const pollStep = useRef(0);
  const [pollTick, setPollTick] = useState(0);
  useEffect(() => {
    pollStep.current = 0;
  }, [recording]);
  const sessionStatus = session === null ? null : (session.status ?? '');
  useEffect(() => {
    const delay = contextPollDelay(recording, session, pollStep.current);
    if (delay === null) return;
    const timer = setTimeout(() => {
      pollStep.current += 1;
      // The next poll is planned once this refresh has ended, whatever it returned.
      void refresh().then(() => setPollTick((n) => n + 1));
    }, delay);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `session` matters only through its status
  }, [recording, sessionStatus, pollTick, refresh]);

  // Every edit shows the session the command returned.
  const edit = useAction(async (change: SessionChange) => setSession((await change()) ?? null));
  return { session, edit };
}

/** The recording error and the microphone-level problem, both cleared when a recording starts. */
export function useBadgeNotices(recording: string) {
  const [error, setError] = useState<RecordingError | null>(null);
  const [micProblem, setMicProblem] = useState<MicProblem | null>(null);

  useBackendEvent('recording_error', (payload) => {
    const next = readRecordingError(payload);
    if (next) setError(next);
  });
  useBackendEvent('transcription_result', (payload) => {
    const problem = micProblemFrom(payload);
    if (problem) setMicProblem(problem);
  });
  useRecordingStarts(() => {
    setError(null);
    setMicProblem(null);
  });

  // The microphone-level notice shows while idle and goes 9 s after it first shows.
  const micProblemShown = micProblem !== null && recording === 'idle';
  useEffect(() => {
    if (!micProblemShown) return;
    const timer = setTimeout(() => setMicProblem(null), MIC_PROBLEM_MS);
    return () => clearTimeout(timer);
    // Restarting only when a new problem arrives, not on every render.
  }, [micProblemShown, micProblem]);

  const dismissError = () => {
    setError(null);
    if (recording === 'error') invoke('set_recording_state', { value: 'idle' }).catch(() => {});
  };

  return {
    error,
    dismissError,
    micProblem: micProblemShown ? micProblem : null,
    dismissMicProblem: () => setMicProblem(null),
  };
}

/**
 * Sends values one at a time, and of those that waited meanwhile only the newest: through the loopback
 * bridge two calls in flight may be carried out in either order, so an older size could land last and
 * stay. A failed send does not stop the next.
 */
export function newestInOrder<T>(send: (value: T) => Promise<unknown>): (value: T) => void {
  let busy = false;
  let waiting: { value: T } | null = null;
  const next = () => {
    if (!waiting) {
      busy = false;
      return;
    }
    const { value } = waiting;
    waiting = null;
    busy = true;
    Promise.resolve()
      .then(() => send(value))
      .catch(() => {})
      .finally(next);
  };
  return (value) => {
    waiting = { value };
    if (!busy) next();
  };
}

/** Applies the badge's size and visibility whenever they change; refusals are ignored. */
export function useBadgeWindow(size: { width: number; height: number }, visible: boolean | null): void {
  const sendSize = useMemo(
    () =>
      newestInOrder((value: { width: number; height: number }) =>
        invokeShell('plugin:window|set_size', { label: 'badge', value: { Logical: value } }),
      ),
    [],
  );
  useEffect(() => {
    sendSize({ width: size.width, height: size.height });
  }, [sendSize, size.width, size.height]);

  useEffect(() => {
    if (visible === null) return;
    invoke('set_badge_visible', { visible }).catch(() => {});
  }, [visible]);
}

/** Unread help-and-news items, from the feed and read state the main view keeps in the shared storage. */
export function useUnreadContent(): number {
  const [count, setCount] = useState(0);
  const channel = useRef<string | null>(null);
  const scope = useRef<string | null>(null);
  const language = useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);

  const recount = useCallback(() => {
    if (scope.current === null || channel.current === null) return;
    const feed = readCachedFeed(feedKey(scope.current, channel.current, currentLanguage()), Date.now());
    // Without a read state the main view has not loaded yet, and its first load reads everything.
    const read = readRevisionMap(readKey(scope.current, channel.current));
    setCount(feed && read ? unreadItems(feed.items, read).length : 0);
  }, []);

  useEffect(() => {
    let live = true;
    void Promise.all([
      contentCacheScope().catch(() => null),
      invoke('get_update_settings').then(
        (settings) => readChannel(settings?.channel),
        () => 'stable' as const,
      ),
    ]).then(([s, c]) => {
      if (!live) return;
      scope.current = s;
      channel.current = c;
      recount();
    });
    window.addEventListener('storage', recount);
    return () => {
      live = false;
      window.removeEventListener('storage', recount);
    };
  }, [recount]);
  useEffect(recount, [language, recount]);

  useBackendEvent('content_center_read_updated', recount);
  useBackendEvent('update_settings_updated', (payload) => {
    channel.current = readChannel(payload?.channel);
    recount();
  });
  return count;
}
