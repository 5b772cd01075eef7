// The trigger mappings of the main view: which profile each double-tap key and SpeechMike button runs.
// One store shared by the home page's profile choice, the profiles page and the setup assistant. The
// maps are edited as texts ("" for none) and written back together 400 ms after the last change.
import { useSyncExternalStore } from 'react';
import { invoke, isInShell, listen, type ProfileMap } from '../ipc';
import { STORAGE_KEYS, readJson, writeJson } from './storage';
import { DOUBLE_TAP_KEYS, SPEECHMIKE_BUTTONS, type Trigger, type TriggerMaps } from './triggers';
import { createListeners } from './listeners';
import { classifyError, type ErrorNotice } from './errors';

export const SAVE_DELAY_MS = 400;

export type TextMap = Record<string, string>;

export interface TriggerMappings {
  speechmikeMap: TextMap;
  doubleTapMap: TextMap;
  savedSpeechmikeMap: TextMap;
  savedDoubleTapMap: TextMap;
  /** The first load has finished, whether or not it succeeded. */
  loaded: boolean;
  saving: boolean;
  lastSavedAt: number | null;
  /** The last failed save, classified and with its credentials masked. */
  saveError: ErrorNotice | null;
}

export interface TriggerMappingsStore {
  get(): TriggerMappings;
  subscribe(listener: () => void): () => void;
  /** Loads the maps and follows configuration changes; returns the stop function. */
  connect(): () => void;
  setProfile(trigger: Pick<Trigger, 'kind' | 'key'>, profileId: string): void;
  /** Clears every mapping; the automatic save writes it. */
  clear(): void;
  /** Writes both maps at once; rejects with the failure. */
  saveNow(): Promise<void>;
}

function emptyMap(keys: readonly string[]): TextMap {
  return Object.fromEntries(keys.map((k) => [k, '']));
}

/** Wire map (id numbers or null) to texts: finite numbers become their text, anything else "". */
export function fromWire(value: unknown, keys: readonly string[]): TextMap {
  const source =
    value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  return Object.fromEntries(
    keys.map((k) => {
      const id = source[k];
      return [k, typeof id === 'number' && Number.isFinite(id) ? String(id) : ''];
    }),
  );
}

/** Texts to the wire: a non-zero number becomes that number, anything else null. Every key is sent. */
export function toWire(map: TextMap, keys: readonly string[]): ProfileMap {
  return Object.fromEntries(
    keys.map((k) => {
      const text = (map[k] ?? '').trim();
      const id = text === '' ? NaN : Number(text);
      return [k, Number.isFinite(id) && id !== 0 ? id : null];
    }),
  );
}

export function wireMaps(state: Pick<TriggerMappings, 'doubleTapMap' | 'speechmikeMap'>): TriggerMaps {
  return {
    double_tap: toWire(state.doubleTapMap, DOUBLE_TAP_KEYS),
    speechmike: toWire(state.speechmikeMap, SPEECHMIKE_BUTTONS),
  };
}

const isEmpty = (map: TextMap) => Object.values(map).every((v) => v === '');
const sameMap = (a: TextMap, b: TextMap) => Object.keys({ ...a, ...b }).every((k) => (a[k] ?? '') === (b[k] ?? ''));

/** Where the maps live: the back-end in the shell, the page's local storage outside it. */
interface MappingsBackend {
  read(): Promise<{ doubleTap: unknown; speechmike: unknown; primaryId: number | null }>;
  writeDoubleTap(map: ProfileMap): Promise<unknown>;
  writeBoth(maps: TriggerMaps): Promise<unknown>;
  defaultInitialized(): Promise<boolean>;
  markDefaultInitialized(): Promise<unknown>;
  defaultProfile(): Promise<unknown>;
}

const shellBackend: MappingsBackend = {
  async read() {
    const [speechmike, doubleTap, primaryId] = await Promise.all([
      invoke('get_speechmike_profile_map'),
      invoke('get_double_tap_profile_map'),
      invoke('get_primary_trigger_profile_id').catch(() => null),
    ]);
    return { doubleTap, speechmike, primaryId: typeof primaryId === 'number' && primaryId !== 0 ? primaryId : null };
  },
  writeDoubleTap: (mapping) => invoke('set_double_tap_profile_map', { mapping }),
  writeBoth: (maps) =>
    Promise.all([
      invoke('set_double_tap_profile_map', { mapping: maps.double_tap }),
      invoke('set_speechmike_profile_map', { mapping: maps.speechmike }),
    ]),
  defaultInitialized: () => invoke('get_dictation_default_initialized').then((v) => v === true),
  markDefaultInitialized: () => invoke('set_dictation_default_initialized'),
  defaultProfile: () => invoke('backend_get_default_dictation_profile'),
};

const pageBackend: MappingsBackend = {
  async read() {
    const stored = readJson<Partial<TriggerMaps>>(STORAGE_KEYS.webTriggerMaps);
    return { doubleTap: stored?.double_tap, speechmike: stored?.speechmike, primaryId: null };
  },
  async writeDoubleTap(mapping) {
    const stored = readJson<Partial<TriggerMaps>>(STORAGE_KEYS.webTriggerMaps);
    writeJson(STORAGE_KEYS.webTriggerMaps, { speechmike: stored?.speechmike ?? {}, double_tap: mapping });
  },
  async writeBoth(maps) {
    writeJson(STORAGE_KEYS.webTriggerMaps, maps);
  },
  defaultInitialized: async () => readJson<boolean>(STORAGE_KEYS.webDictationDefaultInitialized) === true,
  markDefaultInitialized: async () => writeJson(STORAGE_KEYS.webDictationDefaultInitialized, true),
  defaultProfile: () => Promise.reject(new Error('no service outside the shell')),
};

/** The id of the service's default dictation profile when it is active, or null. */
function activeDefaultId(reply: unknown): number | null {
  if (reply === null || typeof reply !== 'object') return null;
  const { status, profile } = reply as { status?: unknown; profile?: { id?: unknown } | null };
  const id = profile?.id;
  return status === 'active' && typeof id === 'number' && Number.isFinite(id) && id !== 0 ? id : null;
}

export function createTriggerMappingsStore(now: () => number = Date.now): TriggerMappingsStore {
  let state: TriggerMappings = {
    speechmikeMap: emptyMap(SPEECHMIKE_BUTTONS),
    doubleTapMap: emptyMap(DOUBLE_TAP_KEYS),
    savedSpeechmikeMap: emptyMap(SPEECHMIKE_BUTTONS),
    savedDoubleTapMap: emptyMap(DOUBLE_TAP_KEYS),
    loaded: false,
    saving: false,
    lastSavedAt: null,
    saveError: null,
  };
  const listeners = createListeners();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let initialising: Promise<void> | null = null;
  // Loaded once per store, however often the view reconnects.
  let loading: Promise<void> | null = null;
  const backend = () => (isInShell() ? shellBackend : pageBackend);

  const update = (patch: Partial<TriggerMappings>) => {
    state = { ...state, ...patch };
    listeners.notify();
  };
  const bothEmpty = () => isEmpty(state.doubleTapMap) && isEmpty(state.speechmikeMap);
  const dirty = () =>
    !sameMap(state.doubleTapMap, state.savedDoubleTapMap) || !sameMap(state.speechmikeMap, state.savedSpeechmikeMap);

  // At most once per installation: maps Ctrl to the service's active default profile.
  const defaultInitialisation = async (doubleTap: TextMap): Promise<string | null> => {
    const api = backend();
    const done = await api.defaultInitialized().catch(() => false);
    if (done) return null;
    // A failure here (no credential yet, service down) leaves it to be tried again.
    const id = activeDefaultId(await api.defaultProfile());
    if (id !== null) await api.writeDoubleTap(toWire({ ...doubleTap, ctrl: String(id) }, DOUBLE_TAP_KEYS));
    await api.markDefaultInitialized();
    return id === null ? null : String(id);
  };

  const write = async () => {
    const doubleTapMap = state.doubleTapMap;
    const speechmikeMap = state.speechmikeMap;
    update({ saving: true });
    try {
      await backend().writeBoth(wireMaps({ doubleTapMap, speechmikeMap }));
      update({
        saving: false,
        saveError: null,
        savedDoubleTapMap: doubleTapMap,
        savedSpeechmikeMap: speechmikeMap,
        lastSavedAt: now(),
      });
    } catch (error) {
      update({ saving: false, saveError: classifyError(error) });
      throw error;
    }
  };

  const autoSave = () => {
    timer = null;
    if (!state.loaded || state.saving || state.saveError !== null || !dirty()) return;
    // A change made while writing plans its own save once this one ends.
    write().then(
      () => dirty() && plan(),
      () => {},
    );
  };
  const plan = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(autoSave, SAVE_DELAY_MS);
  };

  const change = (patch: Pick<Partial<TriggerMappings>, 'doubleTapMap' | 'speechmikeMap'>) => {
    update({ ...patch, saveError: null });
    plan();
  };

  const load = async () => {
    let read: Awaited<ReturnType<MappingsBackend['read']>>;
    const api = backend();
    try {
      read = await api.read();
    } catch {
      update({ loaded: true });
      return;
    }
    const speechmikeMap = fromWire(read.speechmike, SPEECHMIKE_BUTTONS);
    const loadedDoubleTap = fromWire(read.doubleTap, DOUBLE_TAP_KEYS);
    let doubleTapMap = loadedDoubleTap;
    let savedDoubleTapMap = loadedDoubleTap;
    if (isEmpty(loadedDoubleTap) && isEmpty(speechmikeMap)) {
      if (read.primaryId !== null) {
        doubleTapMap = { ...loadedDoubleTap, ctrl: String(read.primaryId) };
        // Unwritten, it stays a change for the automatic save to retry.
        savedDoubleTapMap = await api.writeDoubleTap(toWire(doubleTapMap, DOUBLE_TAP_KEYS)).then(
          () => doubleTapMap,
          () => loadedDoubleTap,
        );
      } else {
        const id = await defaultInitialisation(loadedDoubleTap).catch(() => null);
        if (id !== null) doubleTapMap = savedDoubleTapMap = { ...loadedDoubleTap, ctrl: id };
      }
    }
    update({ doubleTapMap, speechmikeMap, savedDoubleTapMap, savedSpeechmikeMap: speechmikeMap, loaded: true });
    if (dirty()) plan();
  };

  // A new credential may bring a default profile the first load could not see.
  const retryDefault = () => {
    if (!state.loaded || !bothEmpty() || initialising) return;
    initialising = defaultInitialisation(state.doubleTapMap)
      .then((id) => {
        if (id === null || !bothEmpty()) return;
        const doubleTapMap = { ...state.doubleTapMap, ctrl: id };
        update({ doubleTapMap, savedDoubleTapMap: doubleTapMap });
      })
      .catch(() => {})
      .finally(() => {
        initialising = null;
      });
  };

  return {
    get: () => state,
    subscribe: listeners.subscribe,
    connect() {
      loading ??= load();
      const stop = listen('backend_config_updated', retryDefault);
      return () => {
        stop();
        if (timer !== null) clearTimeout(timer);
        timer = null;
      };
    },
    setProfile(trigger, profileId) {
      if (trigger.kind === 'double_tap') change({ doubleTapMap: { ...state.doubleTapMap, [trigger.key]: profileId } });
      else change({ speechmikeMap: { ...state.speechmikeMap, [trigger.key]: profileId } });
    },
    clear() {
      change({ doubleTapMap: emptyMap(DOUBLE_TAP_KEYS), speechmikeMap: emptyMap(SPEECHMIKE_BUTTONS) });
    },
    async saveNow() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      await write();
    },
  };
}

export function useTriggerMappings(store: TriggerMappingsStore): TriggerMappings {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
