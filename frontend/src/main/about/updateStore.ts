// The main view's update state: the running version, the channel, background checks, installation
// with its progress, the release notes and the notice that shows them.
import { emitToAll, invoke, invokeShell, listen, type UpdaterDownloadEvent, type UpdaterMetadata } from '../../ipc';
import { BUILD_SETTINGS } from '../../app/buildSettings';
import {
  APP_NOTES_PATH,
  SERVICE_NOTES_PATH,
  loadReleaseNotes,
  noCacheFetchText,
  type FetchText,
} from '../../app/releaseNotes';
import { STORAGE_KEYS, readJson, writeJson } from '../../app/storage';
import {
  CHECK_INTERVAL_MS,
  newNotes,
  noticeWanted,
  readChannel,
  type ReleaseNote,
  type UpdateChannel,
  type UpdateStatus,
} from '../../app/updates';
import { currentLanguage, subscribeLanguage } from '../../i18n';
import { createListeners } from '../../app/listeners';
import { classifyError, type ErrorNotice } from '../../app/errors';

export type NotesStatus = 'idle' | 'loading' | 'ready' | 'unavailable';
export type NotesWindowMode = 'updates' | 'history' | 'backend-history';
/** Where the user started an installation: its progress and failure show there. */
export type InstallOrigin = 'banner' | 'notes' | 'about';

export interface NotesState {
  status: NotesStatus;
  notes: ReleaseNote[];
  /** The interface language of the last load. */
  language: string | null;
}

export interface UpdateState {
  /** "dev" until the shell tells the version. */
  currentVersion: string;
  /** Null until known. */
  packaged: boolean | null;
  channel: UpdateChannel;
  channelBusy: boolean;
  channelError: ErrorNotice | null;
  status: UpdateStatus;
  info: UpdaterMetadata | null;
  error: ErrorNotice | null;
  progress: { received: number; total: number | null } | null;
  appNotes: NotesState;
  serviceNotes: NotesState;
  dismissed: string | null;
  window: NotesWindowMode | null;
  /** The version the page's first check found: undefined before it ended, null when it found none. */
  firstFound: string | null | undefined;
  autoOpened: boolean;
  /** Where the running (or last failed) installation was started; null once a check ran or it was put away. */
  installFrom: InstallOrigin | null;
  /** The program refused to install (a development run): the update stays available, without an install button. */
  installRefused: boolean;
}

export interface UpdateStore {
  get(): UpdateState;
  subscribe(listener: () => void): () => void;
  connect(): () => void;
  check(force?: boolean): Promise<void>;
  setChannel(channel: UpdateChannel): Promise<void>;
  install(from: InstallOrigin): Promise<void>;
  /** Puts away the banner's account of an installation (its failure, once read). */
  forgetInstall(): void;
  openNotes(mode: NotesWindowMode): void;
  closeNotes(): void;
  dismiss(): void;
  reloadNotes(which: 'app' | 'service'): void;
}

export interface UpdateDeps {
  now: () => number;
  fetchText: FetchText;
  releaseHost: string;
}

const NO_NOTES: NotesState = { status: 'idle', notes: [], language: null };

/** An updater failure as the page shows it: classified and masked; an unknown cause reads as a failed update. */
function updateFailure(error: unknown): ErrorNotice {
  const notice = classifyError(error);
  return notice.messageKey === 'errors.unknown' ? { ...notice, messageKey: 'about.updateStatusError' } : notice;
}

/** A failed check reads as one in the page's language, whatever its cause; its own text stays in the details. */
function checkFailure(error: unknown): ErrorNotice {
  return { ...classifyError(error), messageKey: 'about.updateCheckFailed', message: null };
}

/** Whether the banner tells an installation started from it or from the notes window: its progress, or its failure. */
export function installInBanner(state: UpdateState): boolean {
  if (state.installFrom !== 'banner' && state.installFrom !== 'notes') return false;
  return state.status === 'downloading' || state.status === 'installing' || state.status === 'error';
}

/** The new notes and whether the banner shows, from the state. */
export function noticeOf(state: UpdateState): { fresh: ReleaseNote[]; banner: boolean; wanted: boolean } {
  const available = state.status === 'available' && state.info ? state.info.version : null;
  const fresh = newNotes(state.appNotes.notes, state.currentVersion, available);
  const wanted = noticeWanted(available, fresh, state.dismissed);
  const waitingToOpen = state.firstFound === available && !state.autoOpened;
  return { fresh, wanted, banner: wanted && state.window !== 'updates' && !waitingToOpen };
}

export function createUpdateStore(deps: Partial<UpdateDeps> = {}): UpdateStore {
  const now = deps.now ?? (() => Date.now());
  const fetchText = deps.fetchText ?? noCacheFetchText(now);
  const releaseHost = deps.releaseHost ?? BUILD_SETTINGS.releaseHost;
  let state: UpdateState = {
    currentVersion: 'dev',
    packaged: null,
    channel: 'stable',
    channelBusy: true,
    channelError: null,
    status: 'idle',
    info: null,
    error: null,
    progress: null,
    appNotes: NO_NOTES,
    serviceNotes: NO_NOTES,
    dismissed: readDismissed(),
    window: null,
    firstFound: undefined,
    autoOpened: false,
    installFrom: null,
    installRefused: false,
  };
  const listeners = createListeners();
  let checkedInPage = false;
  let checkSeq = 0;
  const notesSeq = { app: 0, service: 0 };

  const update = (patch: Partial<UpdateState>) => {
    state = { ...state, ...patch };
    openOnceIfFoundFirst();
    listeners.notify();
  };

  // The update found by the page's first check opens its notes by itself, once.
  function openOnceIfFoundFirst() {
    const notice = noticeOf(state);
    if (!notice.wanted || state.autoOpened || state.firstFound !== state.info?.version) return;
    state = { ...state, autoOpened: true, window: state.window ?? 'updates' };
    // Refused by the permission table today; the window still opens inside the page.
    void invokeShell('plugin:window|show', { label: 'main' })
      .then(() => invokeShell('plugin:window|set_focus', { label: 'main' }))
      .catch(() => {});
  }

  async function loadNotes(which: 'app' | 'service', force: boolean) {
    const key = which === 'app' ? 'appNotes' : 'serviceNotes';
    // The service's notes exist only in French.
    const language = which === 'app' ? currentLanguage() : 'fr';
    const current = state[key];
    if (!force && current.status !== 'idle' && current.language === language) return;
    const seq = ++notesSeq[which];
    update({ [key]: { ...current, status: 'loading', language } });
    const base = releaseHost + (which === 'app' ? APP_NOTES_PATH : SERVICE_NOTES_PATH);
    const notes = await loadReleaseNotes(base, language, fetchText);
    if (seq !== notesSeq[which]) return;
    update({ [key]: notes ? { status: 'ready', notes, language } : { status: 'unavailable', notes: [], language } });
  }

  async function check(force = false): Promise<void> {
    if (state.packaged !== false || state.status === 'downloading' || state.status === 'installing') return;
    const last = readJson<number>(STORAGE_KEYS.releaseNotesLastCheck);
    if (!force && checkedInPage && typeof last === 'number' && now() - last < CHECK_INTERVAL_MS) return;
    const first = !checkedInPage;
    checkedInPage = true;
    const seq = ++checkSeq;
    const channel = state.channel;
    update({ status: 'checking', error: null, installFrom: null });
    try {
      const info = await invoke('updater_check_channel', { channel, allowDowngrades: true });
      if (seq !== checkSeq) return;
      update({
        status: info ? 'available' : 'up-to-date',
        info: info ?? null,
        ...(first ? { firstFound: info?.version ?? null } : {}),
      });
      if (info) void loadNotes('app', false);
    } catch (error) {
      if (seq !== checkSeq) return;
      update({ status: 'error', error: checkFailure(error), ...(first ? { firstFound: null } : {}) });
    } finally {
      writeJson(STORAGE_KEYS.releaseNotesLastCheck, now());
    }
  }

  function applyChannel(value: unknown) {
    const channel = readChannel(value);
    if (channel === state.channel) return;
    update({ channel });
    void check(true);
  }

  return {
    get: () => state,
    subscribe: listeners.subscribe,
    connect() {
      let live = true;
      invokeShell('plugin:app|version', {})
        .then((version) => {
          if (live && typeof version === 'string' && version !== '') update({ currentVersion: version });
        })
        .catch(() => {});
      const packaged = invoke('is_packaged_app').then(
        (answer) => answer === true,
        () => false,
      );
      const channel = invoke('get_update_settings').then(
        (settings) => readChannel(settings?.channel),
        () => 'stable' as const,
      );
      void Promise.all([packaged, channel]).then(([isPackaged, stored]) => {
        if (!live) return;
        update({ packaged: isPackaged, channel: stored, channelBusy: false });
        void check();
      });
      const offSettings = listen('update_settings_updated', (payload) => applyChannel(payload?.channel));
      const onFocus = () => void check();
      const onVisibility = () => {
        if (document.visibilityState === 'visible') void check();
      };
      window.addEventListener('focus', onFocus);
      document.addEventListener('visibilitychange', onVisibility);
      const timer = setInterval(() => void check(), CHECK_INTERVAL_MS);
      let language = currentLanguage();
      const offLanguage = subscribeLanguage(() => {
        if (currentLanguage() === language) return;
        language = currentLanguage();
        if (state.appNotes.status !== 'idle') void loadNotes('app', false);
      });
      return () => {
        live = false;
        offSettings();
        offLanguage();
        window.removeEventListener('focus', onFocus);
        document.removeEventListener('visibilitychange', onVisibility);
        clearInterval(timer);
      };
    },
    check,
    async setChannel(channel) {
      if (state.channelBusy) return;
      update({ channelBusy: true, channelError: null });
      let stored: UpdateChannel;
      try {
        const answer = await invoke('set_update_settings', { settings: { channel } });
        stored = readChannel(answer?.channel ?? channel);
      } catch (error) {
        update({ channelBusy: false, channelError: classifyError(error) });
        return;
      }
      update({ channel: stored, channelBusy: false });
      emitToAll('update_settings_updated', { channel: stored }).catch(() => {});
      await check(true);
    },
    async install(from) {
      if (state.status !== 'available') return;
      update({ status: 'downloading', progress: { received: 0, total: null }, error: null, installFrom: from });
      const off = listen('updater_download_event', (payload: UpdaterDownloadEvent) => {
        const progress = state.progress ?? { received: 0, total: null };
        if (payload.event === 'Started') {
          update({ progress: { ...progress, total: payload.data?.contentLength ?? null } });
        } else if (payload.event === 'Progress') {
          update({ progress: { ...progress, received: progress.received + (payload.data?.chunkLength ?? 0) } });
        } else if (payload.event === 'Finished') {
          update({ status: 'installing' });
        }
      });
      try {
        await invoke('updater_install_channel');
        update({ status: 'installing' });
      } catch (error) {
        const notice = updateFailure(error);
        if (notice.messageKey === 'errors.updateDevBuild') {
          // Not a failed update: this run installs none, which the page says once where the button was.
          update({ status: 'available', progress: null, installRefused: true });
          return;
        }
        console.warn('Updater failed', error);
        update({ status: 'error', error: notice });
      } finally {
        off();
      }
    },
    forgetInstall() {
      update({ installFrom: null });
    },
    openNotes(mode) {
      update({ window: mode });
      if (mode === 'backend-history') void loadNotes('service', false);
      else void loadNotes('app', false);
    },
    closeNotes() {
      update({ window: null });
    },
    dismiss() {
      const version = state.info?.version;
      if (!version) return;
      writeJson(STORAGE_KEYS.releaseNotesDismissedVersion, version);
      update({ dismissed: version, window: state.window === 'updates' ? null : state.window });
    },
    reloadNotes(which) {
      void loadNotes(which, true);
    },
  };
}

function readDismissed(): string | null {
  const value = readJson<unknown>(STORAGE_KEYS.releaseNotesDismissedVersion);
  return typeof value === 'string' ? value : null;
}
