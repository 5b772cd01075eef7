import { useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { invoke, isInShell, type HistoryRecord, type ServiceProfile } from '../ipc';
import { readSetupNeeded } from '../app/backendConfig';
import { useI18n } from '../i18n';
import { ConfirmProvider } from '../app/ConfirmDialog';
import { ErrorNoticeView } from '../app/ErrorNoticeView';
import { useBackendEvent } from '../app/hooks';
import { RecordingStateContext } from '../app/recordingState';
import {
  SECTIONS,
  isShortcutBlocked,
  resolveSection,
  sectionForShortcut,
  sectionVisible,
  type SectionId,
} from '../app/sections';
import { STATUS_LABEL_KEYS, ServiceStatusMonitor, useServiceStatus } from '../app/serviceStatus';
import { asProfiles, profileMode } from '../app/profiles';
import { setupCompleted, setupRecordKey } from '../app/setupRecord';
import { brokenMappings, mappingsSignature, primaryTrigger, triggerLabelKey } from '../app/triggers';
import { droppedPaths } from '../app/fileDrop';
import { createTriggerMappingsStore, useTriggerMappings, wireMaps } from '../app/triggerMappings';
import { HomePage } from './HomePage';
import { ContextPage } from './context/ContextPage';
import { HistoryPage } from './history/HistoryPage';
import { createHomeLiveStore } from './homeLive';
import { createRemoteDictationStore } from './remoteDictation/remoteDictationStore';
import { AccountPage } from './account/AccountPage';
import { BugReportDialog } from './bugReport/BugReportDialog';
import { InstructionsPage } from './instructions/InstructionsPage';
import { PreferencesPage } from './preferences/PreferencesPage';
import { ProfilesPage } from './profiles/ProfilesPage';
import { SetupAssistant, type SetupStep } from './setup/SetupAssistant';
import { TemplateDraftDialog, type DraftRequest } from './templates/TemplateDraftDialog';
import { TemplatesPage } from './templates/TemplatesPage';
import { TranscribePage } from './transcribe/TranscribePage';
import { createMicAdviceStore } from './preferences/micAdvice';
import { AboutPage } from './about/AboutPage';
import { NotesWindow, UpdateBanner } from './about/UpdateNotices';
import { createUpdateStore } from './about/updateStore';
import { ContentPage } from './content/ContentPage';
import { WhatsNewDialog } from './content/WhatsNewDialog';
import { createContentStore } from './content/contentStore';
import { markedSections, unreadItems, unreadLabel } from '../app/content';

export function MainApp() {
  return (
    <ConfirmProvider>
      <MainView />
    </ConfirmProvider>
  );
}

function MainView() {
  const { t, labelled, lang } = useI18n();
  const [section, setSection] = useState<SectionId>('accueil');
  const [speechmike, setSpeechmike] = useState<boolean | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [profiles, setProfiles] = useState<ServiceProfile[]>([]);
  const [profilesLoaded, setProfilesLoaded] = useState(false);
  // Opened with the step it starts on; null while closed.
  const [assistant, setAssistant] = useState<{ step: SetupStep; key: string } | null>(null);
  // Counts the requests to open the profiles page for repair; 0 on an ordinary visit.
  const [repairRequest, setRepairRequest] = useState(0);
  const repairCount = useRef(0);
  const [dismissedMappings, setDismissedMappings] = useState<string | null>(null);
  // The file the transcription section opens with; a new request starts a fresh form.
  const [transcription, setTranscription] = useState<{ id: number; path: string | null }>({ id: 0, path: null });
  // The template the user asked to draft, from a dictation warning or a history row; null when closed.
  const [draft, setDraft] = useState<{ id: number; request: DraftRequest } | null>(null);
  // The bug-report dialog with the history rows it opens with; null when closed.
  const [bugReport, setBugReport] = useState<{ rows: HistoryRecord[] } | null>(null);
  const recordingStore = useContext(RecordingStateContext);
  const [homeLive] = useState(() => createHomeLiveStore(recordingStore));

  useEffect(() => homeLive.connect(), [homeLive]);
  const [remoteDictation] = useState(() => createRemoteDictationStore());
  useEffect(() => remoteDictation.connect(), [remoteDictation]);
  const [mappings] = useState(() => createTriggerMappingsStore());
  useEffect(() => mappings.connect(), [mappings]);
  const mappingState = useTriggerMappings(mappings);
  // Lives with the main view: the badge sends its advice just before it opens Preferences.
  const [micAdvice] = useState(createMicAdviceStore);
  useEffect(() => micAdvice.connect(), [micAdvice]);
  const [updates] = useState(() => createUpdateStore());
  useEffect(() => updates.connect(), [updates]);
  const update = useSyncExternalStore(updates.subscribe, updates.get, updates.get);
  const [content] = useState(() => createContentStore());
  useEffect(() => content.connect(), [content]);
  const centre = useSyncExternalStore(content.subscribe, content.get, content.get);
  // The feed is read for the update channel, once the stored one is known.
  const channelKnown = update.packaged !== null;
  useEffect(() => {
    if (channelKnown) content.setContext(update.channel, lang);
  }, [content, channelKnown, update.channel, lang]);

  const loadProfiles = useCallback(async () => {
    const list = asProfiles(await invoke('backend_list_profiles'));
    setProfiles(list);
    setProfilesLoaded(true);
    return list;
  }, []);

  const monitor = useMemo(
    () =>
      new ServiceStatusMonitor({
        refreshCatalogues: () =>
          Promise.allSettled([loadProfiles(), invoke('backend_list_instruction_templates')]),
      }),
    [loadProfiles],
  );
  const service = useServiceStatus(monitor);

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

  useEffect(() => {
    invoke('get_speechmike_status')
      .then((connected) => setSpeechmike(Boolean(connected)))
      .catch(() => {});
  }, []);

  const openAssistant = useCallback(async () => {
    const [needed, key] = await Promise.all([readSetupNeeded(), setupRecordKey()]);
    setAssistant({ step: needed ? 'connection' : 'mappings', key });
  }, []);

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
  useBackendEvent('speechmike_status', (payload) => setSpeechmike(Boolean(payload)));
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
  const draftFromName = useCallback(
    (text: string) => setDraft((d) => ({ id: (d?.id ?? 0) + 1, request: { kind: 'name', text } })),
    [],
  );
  const draftFromDictation = useCallback(
    (text: string) => setDraft((d) => ({ id: (d?.id ?? 0) + 1, request: { kind: 'dictation', text } })),
    [],
  );
  useBackendEvent('backend_config_updated', () => {
    void monitor.check();
  });

  const maps = wireMaps(mappingState);
  const broken = profilesLoaded ? brokenMappings(maps, profiles) : [];
  const brokenSignature = mappingsSignature(broken);
  const showMappingNotice = broken.length > 0 && dismissedMappings !== brokenSignature;
  const modes = profiles.map(profileMode);
  const available = (id: SectionId) => sectionVisible(id, modes);
  const unread = unreadItems(centre.items, centre.read).length;
  const marks = markedSections(centre.items, centre.seen, centre.at, available);

  useEffect(() => {
    content.visitSection(section);
  }, [content, section, centre.items]);
  const whatsNewEligible = service.status !== 'unknown' && service.status !== 'missing' && assistant === null && update.window === null;
  useEffect(() => {
    content.offerWhatsNew(whatsNewEligible);
  }, [content, whatsNewEligible, centre.status, centre.scope]);

  const groups: { key: string; label: string | null; ids: SectionId[] }[] = [
    { key: 'first', label: null, ids: [] },
    { key: 'config', label: t('nav.configGroup'), ids: [] },
    { key: 'bottom', label: null, ids: [] },
  ];
  for (const s of SECTIONS) {
    if (sectionVisible(s.id, modes)) groups.find((g) => g.key === s.group)?.ids.push(s.id);
  }
  const labelOf = (id: SectionId) => t(SECTIONS.find((s) => s.id === id)!.labelKey);

  const speechmikeKey =
    speechmike === null
      ? 'controlPanel.speechmike.unknown'
      : speechmike
        ? 'controlPanel.speechmike.connected'
        : 'controlPanel.speechmike.disconnected';

  return (
    <div className="app-shell">
      <aside className="sidebar">
        <div className="brand">Vellorand</div>
        <nav aria-label={t('nav.primary')}>
          {groups.map((group) => (
            <div key={group.key} className={`nav-group nav-${group.key}`}>
              {group.label && <p className="nav-group-label">{group.label}</p>}
              <ul>
                {group.ids.map((id) => (
                  <li key={id}>
                    <button
                      type="button"
                      className={id === section ? 'nav-item active' : 'nav-item'}
                      aria-current={id === section ? 'page' : undefined}
                      data-section={id}
                      onClick={() => navigate(id)}
                    >
                      {labelOf(id)}
                      {id === 'contenu' && unread > 0 && (
                        <span className="nav-count" aria-label={t('content.notifications', { count: unreadLabel(unread) })}>
                          {unreadLabel(unread)}
                        </span>
                      )}
                      {id !== section && marks.has(id) && <span className="nav-new">{t('whatsNew.badge')}</span>}
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </nav>
        <div className="status-panel">
          <button
            type="button"
            className={`status-toggle status-${service.status}`}
            aria-expanded={panelOpen}
            onClick={() => setPanelOpen((v) => !v)}
          >
            {t('status.connectionLabel', { status: t(STATUS_LABEL_KEYS[service.status]) })}
          </button>
          {panelOpen && (
            <div className="status-details">
              <p className="status-title">{t('controlPanel.title')}</p>
              <p>{labelled('service.status.label', t(STATUS_LABEL_KEYS[service.status]))}</p>
              <p>{labelled('controlPanel.speechmike', t(speechmikeKey))}</p>
              {service.status !== 'ok' && (
                <button type="button" onClick={() => void openAssistant()}>
                  {t('setupAssistant.reopen')}
                </button>
              )}
            </div>
          )}
        </div>
      </aside>

      <main className="content">
        <UpdateBanner updates={updates} />
        {showMappingNotice && (
          <div className="notice mapping-notice" role="status">
            <p className="notice-title">{t('configHealth.profileMapping.title')}</p>
            <p>
              {broken.length === 1
                ? t('configHealth.profileMapping.bodyOne')
                : t('configHealth.profileMapping.bodyMany', { count: broken.length })}
            </p>
            <p className="hint">
              {t(broken.length === 1 ? 'configHealth.profileMapping.detailOne' : 'configHealth.profileMapping.detailMany', {
                triggers: broken.map((b) => t(triggerLabelKey(b))).join(', '),
              })}
            </p>
            <button
              type="button"
              onClick={() => {
                navigate('profils');
                repairCount.current += 1;
                setRepairRequest(repairCount.current);
              }}
            >
              {t('configHealth.profileMapping.action')}
            </button>
            <button type="button" onClick={() => setDismissedMappings(brokenSignature)}>
              {t('configHealth.profileMapping.later')}
            </button>
          </div>
        )}
        {section === 'accueil' ? (
          <HomePage
            navigate={navigate}
            profiles={profiles}
            mappings={mappings}
            live={homeLive}
            remoteDictation={remoteDictation}
            onCreateTemplate={draftFromName}
            service={service}
            profilesLoaded={profilesLoaded}
            serviceNotice={
              service.status === 'error' &&
              service.error && (
                <ErrorNoticeView
                  notice={service.error}
                  onRetry={() => void monitor.check()}
                  onOpenSettings={() => navigate('avance')}
                />
              )
            }
          />
        ) : section === 'historique' ? (
          <HistoryPage
            profiles={profiles}
            onTranscribe={openTranscription}
            onCreateTemplate={draftFromDictation}
            onReportProblem={(rows) => setBugReport({ rows })}
          />
        ) : section === 'profils' ? (
          <ProfilesPage
            mappings={mappings}
            profiles={profiles}
            profilesLoaded={profilesLoaded}
            onReloadProfiles={() => void loadProfiles().catch(() => setProfilesLoaded(false))}
            speechmikeConnected={speechmike}
            repairRequest={repairRequest}
            onOpenAssistant={() => void openAssistant()}
          />
        ) : section === 'compte' ? (
          <AccountPage profiles={profiles} profilesLoaded={profilesLoaded} onReloadProfiles={loadProfiles} />
        ) : section === 'apropos' ? (
          <AboutPage updates={updates} onReportProblem={() => setBugReport({ rows: [] })} />
        ) : section === 'contenu' ? (
          <ContentPage content={content} />
        ) : (
          <section className="page" aria-labelledby="section-title">
            <header className="page-header">
              <h1 id="section-title">{labelOf(section)}</h1>
            </header>
            {section === 'avance' && <PreferencesPage micAdvice={micAdvice} />}
            {section === 'instructions' && <InstructionsPage />}
            {section === 'contexte' && <ContextPage />}
            {section === 'transcrire' && (
              <TranscribePage
                key={transcription.id}
                initialPath={transcription.path}
                profiles={profiles}
                preferredProfileId={primaryTrigger(maps).profileId}
                onOpenHistory={() => navigate('historique')}
              />
            )}
            {section === 'modeles' && <TemplatesPage profiles={profiles} />}
            {!isInShell() && section !== 'avance' && <p className="hint">{t('service.status.setupRequired')}</p>}
          </section>
        )}
      </main>
      {assistant && (
        <SetupAssistant
          initialStep={assistant.step}
          recordKey={assistant.key}
          mappings={mappings}
          profiles={profiles}
          profilesLoaded={profilesLoaded}
          onReloadProfiles={loadProfiles}
          speechmikeConnected={speechmike}
          onClose={() => setAssistant(null)}
          onFinished={() => {
            setAssistant(null);
            navigate('accueil');
          }}
        />
      )}
      <NotesWindow updates={updates} />
      {centre.whatsNew && (
        <WhatsNewDialog items={centre.whatsNew} content={content} available={available} navigate={navigate} />
      )}
      {bugReport && <BugReportDialog selectedRows={bugReport.rows} onClose={() => setBugReport(null)} />}
      {draft && (
        <TemplateDraftDialog
          key={draft.id}
          request={draft.request}
          profiles={profiles}
          onClose={() => setDraft(null)}
          onCreated={() => navigate('modeles')}
        />
      )}
    </div>
  );
}
