// The notice of triggers mapped to profiles the service no longer lists. "Later" hides it until the
// set of broken mappings changes.
import { useState } from 'react';
import { useI18n } from '../i18n';
import { mappingsSignature, triggerLabelKey, type Trigger } from '../app/triggers';

export function MappingNotice({ broken, onRepair }: { broken: readonly Trigger[]; onRepair: () => void }) {
  const { t } = useI18n();
  const [dismissed, setDismissed] = useState<string | null>(null);
  const signature = mappingsSignature(broken);
  if (broken.length === 0 || dismissed === signature) return null;
  return (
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
      <button type="button" onClick={onRepair}>
        {t('configHealth.profileMapping.action')}
      </button>
      <button type="button" onClick={() => setDismissed(signature)}>
        {t('configHealth.profileMapping.later')}
      </button>
    </div>
  );
}
