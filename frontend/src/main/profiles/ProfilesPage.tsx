// The "profils" section: which profile each double-tap key and each SpeechMike button runs.
import { useEffect, useRef, useState } from 'react';
import type { ServiceProfile } from '../../ipc';
import { useI18n } from '../../i18n';
import { useConfirm } from '../../app/ConfirmDialog';
import {
  useTriggerMappings,
  wireMaps,
  type TriggerMappings,
  type TriggerMappingsStore,
} from '../../app/triggerMappings';
import { brokenMappings, primaryTrigger, triggerLabelKey } from '../../app/triggers';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { LastSaved } from '../preferences/parts';
import { TriggerChoices } from './ProfileChoice';

interface Props {
  mappings: TriggerMappingsStore;
  profiles: ServiceProfile[];
  profilesLoaded: boolean;
  onReloadProfiles: () => void;
  speechmikeConnected: boolean | null;
  /** Changes each time the page is opened to repair broken mappings; 0 for an ordinary visit. */
  repairRequest: number;
  onOpenAssistant: () => void;
}

function SaveState({ state }: { state: TriggerMappings }) {
  const { t } = useI18n();
  if (state.saving) return <p className="hint save-state">{t('triggers.saving')}</p>;
  if (state.saveError !== null) return <ErrorNoticeView notice={state.saveError} />;
  return <LastSaved at={state.lastSavedAt} labelKey="triggers.lastSaved" />;
}

export function ProfilesPage({
  mappings,
  profiles,
  profilesLoaded,
  onReloadProfiles,
  speechmikeConnected,
  repairRequest,
  onOpenAssistant,
}: Props) {
  const { t } = useI18n();
  const { confirm } = useConfirm();
  const state = useTriggerMappings(mappings);
  const [unfolded, setUnfolded] = useState(false);
  const pageRef = useRef<HTMLElement>(null);

  const maps = wireMaps(state);
  const primary = primaryTrigger(maps);
  const broken = profilesLoaded ? brokenMappings(maps, profiles) : [];
  const speechmikeOpen = speechmikeConnected === true || unfolded;
  const disabled = state.saving;

  // Opened to repair: show the SpeechMike buttons if one is broken, then bring the first issue forward.
  // Each request is answered once, as soon as the profiles are known.
  const [answeredRepair, setAnsweredRepair] = useState(0);
  if (repairRequest !== 0 && repairRequest !== answeredRepair && profilesLoaded) {
    setAnsweredRepair(repairRequest);
    if (broken.some((b) => b.kind === 'speechmike')) setUnfolded(true);
  }
  useEffect(() => {
    if (repairRequest === 0 || !profilesLoaded) return;
    const first = pageRef.current?.querySelector<HTMLElement>('[data-issue]');
    if (!first) return;
    first.focus();
    first.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
  }, [repairRequest, profilesLoaded, speechmikeOpen]);

  const reset = async () => {
    const ok = await confirm({
      title: t('triggers.resetConfirmTitle'),
      body: t('triggers.resetConfirmBody'),
      confirmLabel: t('triggers.reset'),
      danger: true,
    });
    if (ok) mappings.clear();
  };

  const choices = {
    state,
    mappings,
    profiles,
    profilesLoaded,
    disabled,
    primary: primary.profileId !== null ? primary : null,
  };

  return (
    <section className="page profiles-page" aria-labelledby="profiles-title" ref={pageRef}>
      <header className="page-header">
        <h1 id="profiles-title">{t('triggers.title')}</h1>
        <p className="subtitle">{t('triggers.subtitle')}</p>
      </header>
      <div className="card profiles-toolbar">
        <SaveState state={state} />
        <div className="result-actions">
          <button type="button" onClick={onOpenAssistant}>
            {t('setupAssistant.reopen')}
          </button>
          <button type="button" className="danger" onClick={() => void reset()} disabled={disabled}>
            {t('triggers.reset')}
          </button>
        </div>
        {broken.length > 0 && (
          <p className="hint broken-count">
            {t(
              broken.length === 1 ? 'configHealth.profileMapping.detailOne' : 'configHealth.profileMapping.detailMany',
              {
                triggers: broken.map((b) => t(triggerLabelKey(b))).join(', '),
              },
            )}
          </p>
        )}
      </div>

      {profilesLoaded && profiles.length === 0 && (
        <div className="notice profiles-empty" role="status">
          <p className="notice-title">{t('triggers.empty.title')}</p>
          <p>{t('triggers.empty.body')}</p>
          <div className="result-actions">
            <button type="button" onClick={onReloadProfiles}>
              {t('triggers.refreshProfiles')}
            </button>
            <button type="button" onClick={onOpenAssistant}>
              {t('setupAssistant.reopen')}
            </button>
          </div>
        </div>
      )}

      <section className="card trigger-block" aria-labelledby="keyboard-title">
        <h2 id="keyboard-title">{t('triggers.keyboardTitle')}</h2>
        <p className="hint">{t('triggers.keyboardSubtitle')}</p>
        <TriggerChoices kind="double_tap" {...choices} />
        {!profilesLoaded && <p className="hint">{t('triggers.loadingProfiles')}</p>}
        <button type="button" onClick={onReloadProfiles}>
          {t('triggers.refreshProfiles')}
        </button>
      </section>

      <section className="card trigger-block" aria-labelledby="speechmike-title">
        <h2 id="speechmike-title">{t('triggers.speechmikeTitle')}</h2>
        <p className="hint">
          {speechmikeConnected ? t('triggers.speechmikeDetected') : t('triggers.speechmikeOptional')}
        </p>
        {speechmikeConnected !== true && (
          <button type="button" aria-expanded={speechmikeOpen} onClick={() => setUnfolded((v) => !v)}>
            {speechmikeOpen ? t('triggers.hideSpeechmike') : t('triggers.showSpeechmike')}
          </button>
        )}
        {speechmikeOpen ? (
          <TriggerChoices kind="speechmike" {...choices} />
        ) : (
          <p className="hint">{t('triggers.speechmikeHiddenHint')}</p>
        )}
      </section>
    </section>
  );
}
