// One recording state for every part of the page: "idle" until the back-end says otherwise.
import { createContext, useContext, useEffect, useEffectEvent, useSyncExternalStore } from 'react';
import { invoke, listen } from '../ipc';
import { createListeners } from './listeners';

type Listener = () => void;

export interface RecordingStateStore {
  get(): string;
  subscribe(listener: Listener): () => void;
  /** Starts listening and asks for the current state; returns the stop function. */
  connect(): () => void;
}

export function createRecordingStateStore(): RecordingStateStore {
  let state = 'idle';
  let revision = 0;
  const listeners = createListeners();
  const set = (next: string) => {
    revision += 1;
    if (next === state) return;
    state = next;
    listeners.notify();
  };
  return {
    get: () => state,
    subscribe: listeners.subscribe,
    connect() {
      const unlisten = listen('recording_state', (payload) => {
        if (payload && typeof payload.state === 'string') set(payload.state);
      });
      const asked = revision;
      invoke('get_recording_state')
        .then((reply) => {
          // An event that arrived meanwhile is newer than this answer.
          if (revision === asked && reply && typeof reply.state === 'string') set(reply.state);
        })
        .catch(() => {});
      return unlisten;
    },
  };
}

export const recordingStateStore = createRecordingStateStore();

/** Lets a test give a view its own store. */
export const RecordingStateContext = createContext<RecordingStateStore>(recordingStateStore);

export function useRecordingState(): string {
  const store = useContext(RecordingStateContext);
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** Calls `handler` each time a recording starts, after the views have seen the new state. */
export function useRecordingStarts(handler: () => void): void {
  const store = useContext(RecordingStateContext);
  const onStart = useEffectEvent(handler);
  useEffect(
    () =>
      store.subscribe(() => {
        if (store.get() === 'recording') onStart();
      }),
    [store],
  );
}
