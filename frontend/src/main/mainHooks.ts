// The main view's state, a hook per concern: its stores, the profiles, the service status, the
// section shown, and the dialogs it opens on request.
import { useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { invoke, type HistoryRecord, type ServiceProfile } from '../ipc';
import { readSetupNeeded } from '../app/backendConfig';
import { droppedPaths } from '../app/fileDrop';
import { useBackendEvent } from '../app/hooks';
import { asProfiles, profileMode } from '../app/profiles';
import { RecordingStateContext } from '../app/recordingState';
import { isShortcutBlocked, resolveSection, sectionForShortcut, sectionVisible, type SectionId } from '../app/sections';
import { ServiceStatusMonitor, useServiceStatus } from '../app/serviceStatus';
import { setupCompleted, setupRecordKey } from '../app/setupRecord';
import { createTriggerMappingsStore } from '../app/triggerMappings';
import type { Language } from '../i18n';
import { createUpdateStore, type UpdateStore } from './about/updateStore';
import { createContentStore, type ContentStore } from './content/contentStore';
import { createHomeLiveStore } from './homeLive';
import { createMicAdviceStore } from './preferences/micAdvice';
import { createRemoteDictationStore } from './remoteDictation/remoteDictationStore';
import type { SetupStep } from './setup/SetupAssistant';
import type { DraftRequest } from './templates/TemplateDraftDialog';

/** A store made once for the view's lifetime, connected to the back-end while the view is shown. */
function useConnectedStore<S extends { connect(): () => void }>(make: () => S): S {
  const [store] = useState(make);
  useEffect(() => store.connect(), [store]);
  return store;
}

/** The stores the main view's pages share. */
export function useMainStores() {
  const recording = useContext(RecordingStateContext);
  return {
    homeLive: useConnectedStore(() => createHomeLiveStore(recording)),
    remoteDictation: useConnectedStore(() => createRemoteDictationStore()),
    mappings: useConnectedStore(() => createTriggerMappingsStore()),
    // Lives with the main view: the badge sends its advice just before it opens Preferences.
    micAdvice: useConnectedStore(createMicAdviceStore),
    updates: useConnectedStore(() => createUpdateStore()),
    content: useConnectedStore(() => createContentStore()),
  };
}

/** The service's profiles, and whether the list was read. */
export function useProfiles() {
  const [profiles, setProfiles] = useState<ServiceProfile[]>([]);
  const [profilesLoaded, setProfilesLoaded] = useState(false);
  const loadProfiles = useCallback(async () => {
    const list = asProfiles(await invoke('backend_list_profiles'));
    setProfiles(list);
    setProfilesLoaded(true);
    return list;
  }, []);
  /** Reads the list again; a failed read marks it unknown rather than keeping the old one. */
  const reloadProfiles = useCallback(() => void loadProfiles().catch(() => setProfilesLoaded(false)), [loadProfiles]);
  return { profiles, profilesLoaded, loadProfiles, reloadProfiles };
}

/** The service status, whose recovery reads the catalogues again; checked again when the connection changes. */
export function useServiceMonitor(loadProfiles: () => Promise<unknown>) {
  const monitor = useMemo(
    () =>
      new ServiceStatusMonitor({
        refreshCatalogues: () => Promise.allSettled([loadProfiles(), invoke('backend_list_instruction_templates')]),
      }),
    [loadProfiles],
  );
  const service = useServiceStatus(monitor);
  useBackendEvent('backend_config_updated', () => {
    void monitor.check();
  });
  return { monitor, service };
}

/** Whether a SpeechMike is connected; null until the back-end has said. */
export function useSpeechmikeConnected(): boolean | null {
  const [connected, setConnected] = useState<boolean | null>(null);
  useEffect(() => {
    invoke('get_speechmike_status')
      .then((status) => setConnected(Boolean(status)))
      .catch(() => {});
  }, []);
  useBackendEvent('speechmike_status', (payload) => setConnected(Boolean(payload)));
  return connected;
}

/**
 * The section shown, opened from the sidebar, Ctrl+digit, the tray and the pages, and the requests to
 * open the profiles page for repair (0 on an ordinary visit).
 */
export function useSections(profiles: readonly ServiceProfile[]) {
  const [section, setSection] = useState<SectionId>('accueil');
  const [repairRequest, setRepairRequest] = useState(0);
  const repairCount = useRef(0);

  const navigate = useCallback((target: SectionId) => {
    setSection(target);
    setRepairRequest(0);
    if (typeof window.scrollTo === 'function') {
      try {
        window.scrollTo({ top: 0, behavior: 'smooth' });
      } catch {
        /* jsdom and old engines */
      }
    }
  }, []);

  const openRepair = useCallback(() => {
    navigate('profils');
    repairCount.current += 1;
    setRepairRequest(repairCount.current);
  }, [navigate]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = sectionForShortcut(event);
      if (!target || isShortcutBlocked(document.activeElement)) return;
      event.preventDefault();
      navigate(target);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate]);

  useBackendEvent('tray_navigate', (payload) => {
    const target = resolveSection(payload);
    // A section the sidebar hides (templates without a medical profile) is not opened by the tray either.
    if (target && sectionVisible(target, profiles.map(profileMode))) navigate(target);
  });

  return { section, navigate, repairRequest, openRepair };
}

/** The set-up assistant, opened with the step it starts on; null while closed. */
export function useSetupAssistant() {
  const [assistant, setAssistant] = useState<{ step: SetupStep; key: string } | null>(null);

  const openAssistant = useCallback(async () => {
    const [needed, key] = await Promise.all([readSetupNeeded(), setupRecordKey()]);
    setAssistant({ step: needed ? 'connection' : 'mappings', key });
  }, []);
  const closeAssistant = useCallback(() => setAssistant(null), []);

  // The assistant opens by itself once per storage profile, while no credential is stored.
  useEffect(() => {
    let cancelled = false;
    void Promise.all([readSetupNeeded(), setupRecordKey()]).then(([needed, key]) => {
      if (!cancelled && needed && !setupCompleted(key)) setAssistant((open) => open ?? { step: 'connection', key });
    });
    return () => {
      cancelled = true;
    };
  }, []);

  return { assistant, openAssistant, closeAssistant };
}

/**
 * The file the transcription section opens with, from the badge or a file dropped on this window; a
 * new request starts a fresh form.
 */
export function useTranscriptionRequests(navigate: (target: SectionId) => void) {
  const [transcription, setTranscription] = useState<{ id: number; path: string | null }>({ id: 0, path: null });
  const openTranscription = useCallback(
    (path: string | null) => {
      if (path !== null) setTranscription((current) => ({ id: current.id + 1, path }));
      navigate('transcrire');
    },
    [navigate],
  );
  useBackendEvent('request_transcription', (payload) => {
    if (payload && typeof payload.path === 'string') openTranscription(payload.path);
  });
  useBackendEvent('drag_drop', (payload) => {
    const [first] = droppedPaths(payload);
    if (first) openTranscription(first);
  });
  return { transcription, openTranscription };
}

/** The template draft and the bug report the pages ask for; each null while closed. */
export function useRequestedDialogs() {
  const [draft, setDraft] = useState<{ id: number; request: DraftRequest } | null>(null);
  const [bugReport, setBugReport] = useState<{ rows: HistoryRecord[] } | null>(null);
  const requestDraft = useCallback((request: DraftRequest) => setDraft((d) => ({ id: (d?.id ?? 0) + 1, request })), []);
  return {
    draft,
    draftFromName: useCallback((text: string) => requestDraft({ kind: 'name', text }), [requestDraft]),
    draftFromDictation: useCallback((text: string) => requestDraft({ kind: 'dictation', text }), [requestDraft]),
    closeDraft: useCallback(() => setDraft(null), []),
    bugReport,
    openBugReport: useCallback((rows: HistoryRecord[]) => setBugReport({ rows }), []),
    closeBugReport: useCallback(() => setBugReport(null), []),
  };
}

/**
 * The help and news feed: read for the update channel once the stored one is known, the section
 * shown marked as seen, and "what's new" offered only while nothing else asks for the user.
 */
export function useContentFeed(
  content: ContentStore,
  updates: UpdateStore,
  { lang, section, quiet }: { lang: Language; section: SectionId; quiet: boolean },
) {
  const update = useSyncExternalStore(updates.subscribe, updates.get, updates.get);
  const centre = useSyncExternalStore(content.subscribe, content.get, content.get);
  const channelKnown = update.packaged !== null;
  useEffect(() => {
    if (channelKnown) content.setContext(update.channel, lang);
  }, [content, channelKnown, update.channel, lang]);
  useEffect(() => {
    content.visitSection(section);
  }, [content, section, centre.items]);
  const whatsNewEligible = quiet && update.window === null;
  useEffect(() => {
    content.offerWhatsNew(whatsNewEligible);
  }, [content, whatsNewEligible, centre.status, centre.scope]);
  return centre;
}
