import { useI18n } from '../i18n';
import { ConfirmProvider } from '../app/ConfirmDialog';
import { markedSections, unreadItems } from '../app/content';
import { profileMode } from '../app/profiles';
import { SECTIONS, sectionVisible, type SectionId } from '../app/sections';
import { useTriggerMappings, wireMaps } from '../app/triggerMappings';
import { brokenMappings } from '../app/triggers';
import { NotesWindow, UpdateBanner } from './about/UpdateNotices';
import { BugReportDialog } from './bugReport/BugReportDialog';
import { WhatsNewDialog } from './content/WhatsNewDialog';
import {
  useContentFeed,
  useMainStores,
  useProfiles,
  useRequestedDialogs,
  useSections,
  useServiceMonitor,
  useSetupAssistant,
  useSpeechmikeConnected,
  useTranscriptionRequests,
} from './mainHooks';
import { MappingNotice } from './MappingNotice';
import { SectionPage } from './SectionPage';
import { SetupAssistant } from './setup/SetupAssistant';
import { Sidebar } from './Sidebar';
import { TemplateDraftDialog } from './templates/TemplateDraftDialog';

export function MainApp() {
  return (
    <ConfirmProvider>
      <MainView />
    </ConfirmProvider>
  );
}

function MainView() {
  const { t, lang } = useI18n();
  const stores = useMainStores();
  const { profiles, profilesLoaded, loadProfiles, reloadProfiles } = useProfiles();
  const { monitor, service } = useServiceMonitor(loadProfiles);
  const speechmike = useSpeechmikeConnected();
  const { section, navigate, repairRequest, openRepair } = useSections(profiles);
  const { assistant, openAssistant, closeAssistant } = useSetupAssistant();
  const { transcription, openTranscription } = useTranscriptionRequests(navigate);
  const dialogs = useRequestedDialogs();
  const centre = useContentFeed(stores.content, stores.updates, {
    lang,
    section,
    quiet: service.status !== 'unknown' && service.status !== 'missing' && assistant === null,
  });

  const maps = wireMaps(useTriggerMappings(stores.mappings));
  const modes = profiles.map(profileMode);
  const available = (id: SectionId) => sectionVisible(id, modes);
  const labelOf = (id: SectionId) => t(SECTIONS.find((s) => s.id === id)!.labelKey);

  return (
    <div className="app-shell">
      <Sidebar
        section={section}
        navigate={navigate}
        available={available}
        labelOf={labelOf}
        unread={unreadItems(centre.items, centre.read).length}
        marks={markedSections(centre.items, centre.seen, centre.at, available)}
        status={service.status}
        speechmike={speechmike}
        onOpenAssistant={() => void openAssistant()}
      />
      <main className="content">
        <UpdateBanner updates={stores.updates} />
        <MappingNotice broken={profilesLoaded ? brokenMappings(maps, profiles) : []} onRepair={openRepair} />
        <SectionPage
          section={section}
          navigate={navigate}
          labelOf={labelOf}
          stores={stores}
          maps={maps}
          profiles={profiles}
          profilesLoaded={profilesLoaded}
          loadProfiles={loadProfiles}
          reloadProfiles={reloadProfiles}
          service={service}
          monitor={monitor}
          speechmike={speechmike}
          repairRequest={repairRequest}
          onOpenAssistant={() => void openAssistant()}
          transcription={transcription}
          onTranscribe={openTranscription}
          onDraftFromName={dialogs.draftFromName}
          onDraftFromDictation={dialogs.draftFromDictation}
          onReportProblem={dialogs.openBugReport}
        />
      </main>
      {assistant && (
        <SetupAssistant
          initialStep={assistant.step}
          recordKey={assistant.key}
          mappings={stores.mappings}
          profiles={profiles}
          profilesLoaded={profilesLoaded}
          onReloadProfiles={loadProfiles}
          speechmikeConnected={speechmike}
          onClose={closeAssistant}
          onFinished={() => {
            closeAssistant();
            navigate('accueil');
          }}
        />
      )}
      <NotesWindow updates={stores.updates} />
      {centre.whatsNew && (
        <WhatsNewDialog items={centre.whatsNew} content={stores.content} available={available} navigate={navigate} />
      )}
      {dialogs.bugReport && <BugReportDialog selectedRows={dialogs.bugReport.rows} onClose={dialogs.closeBugReport} />}
      {dialogs.draft && (
        <TemplateDraftDialog
          key={dialogs.draft.id}
          request={dialogs.draft.request}
          profiles={profiles}
          onClose={dialogs.closeDraft}
          onCreated={() => navigate('modeles')}
        />
      )}
    </div>
  );
}
