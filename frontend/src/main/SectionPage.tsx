// The page of the section shown, with what the main view shares with it.
import { isInShell, type HistoryRecord, type ServiceProfile } from '../ipc';
import { useI18n, type MessageKey } from '../i18n';
import { ErrorNoticeView } from '../app/ErrorNoticeView';
import type { SectionId } from '../app/sections';
import type { ServiceStatusMonitor, ServiceStatusSnapshot } from '../app/serviceStatus';
import type { TriggerMaps } from '../app/triggers';
import { primaryTrigger } from '../app/triggers';
import { HomePage } from './HomePage';
import { AboutPage } from './about/AboutPage';
import { AccountPage } from './account/AccountPage';
import { ContentPage } from './content/ContentPage';
import { ContextPage } from './context/ContextPage';
import { HistoryPage } from './history/HistoryPage';
import { InstructionsPage } from './instructions/InstructionsPage';
import type { useMainStores } from './mainHooks';
import { PreferencesPage } from './preferences/PreferencesPage';
import { ProfilesPage } from './profiles/ProfilesPage';
import { TemplatesPage } from './templates/TemplatesPage';
import { TranscribePage } from './transcribe/TranscribePage';

// The line under the title of the pages that share the frame below, as the other pages have it.
const SUBTITLES: Partial<Record<SectionId, MessageKey>> = {
  avance: 'settings.subtitle',
  instructions: 'instructions.subtitle',
  contexte: 'context.subtitle',
  transcrire: 'transcribe.subtitle',
  modeles: 'macros.subtitle',
};

interface Props {
  section: SectionId;
  navigate: (target: SectionId) => void;
  labelOf: (id: SectionId) => string;
  stores: ReturnType<typeof useMainStores>;
  maps: TriggerMaps;
  profiles: ServiceProfile[];
  profilesLoaded: boolean;
  loadProfiles: () => Promise<unknown>;
  reloadProfiles: () => void;
  service: ServiceStatusSnapshot;
  monitor: ServiceStatusMonitor;
  speechmike: boolean | null;
  repairRequest: number;
  onOpenAssistant: () => void;
  /** The file the transcription section opens with; a new id starts a fresh form. */
  transcription: { id: number; path: string | null };
  onTranscribe: (path: string | null) => void;
  onDraftFromName: (text: string) => void;
  onDraftFromDictation: (text: string) => void;
  onReportProblem: (rows: HistoryRecord[]) => void;
}

export function SectionPage({
  section,
  navigate,
  labelOf,
  stores,
  maps,
  profiles,
  profilesLoaded,
  loadProfiles,
  reloadProfiles,
  service,
  monitor,
  speechmike,
  repairRequest,
  onOpenAssistant,
  transcription,
  onTranscribe,
  onDraftFromName,
  onDraftFromDictation,
  onReportProblem,
}: Props) {
  const { t } = useI18n();
  switch (section) {
    case 'accueil':
      return (
        <HomePage
          navigate={navigate}
          profiles={profiles}
          mappings={stores.mappings}
          live={stores.homeLive}
          remoteDictation={stores.remoteDictation}
          onCreateTemplate={onDraftFromName}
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
      );
    case 'historique':
      return (
        <HistoryPage
          profiles={profiles}
          onTranscribe={onTranscribe}
          onCreateTemplate={onDraftFromDictation}
          onReportProblem={onReportProblem}
        />
      );
    case 'profils':
      return (
        <ProfilesPage
          mappings={stores.mappings}
          profiles={profiles}
          profilesLoaded={profilesLoaded}
          onReloadProfiles={reloadProfiles}
          speechmikeConnected={speechmike}
          repairRequest={repairRequest}
          onOpenAssistant={onOpenAssistant}
        />
      );
    case 'compte':
      return <AccountPage profiles={profiles} profilesLoaded={profilesLoaded} onReloadProfiles={loadProfiles} />;
    case 'apropos':
      return <AboutPage updates={stores.updates} onReportProblem={() => onReportProblem([])} />;
    case 'contenu':
      return <ContentPage content={stores.content} />;
  }
  return (
    <section className="page" aria-labelledby="section-title">
      <header className="page-header">
        <h1 id="section-title">{labelOf(section)}</h1>
        {SUBTITLES[section] && <p className="subtitle">{t(SUBTITLES[section])}</p>}
      </header>
      {section === 'avance' && <PreferencesPage micAdvice={stores.micAdvice} />}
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
  );
}
