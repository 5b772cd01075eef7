// The badge's context button and the panel to review the context of the current dictation.
import { useEffect, useState } from 'react';
import { invoke, type DictationContextSession, type DictationContextTerm } from '../ipc';
import { useI18n } from '../i18n';
import { ErrorNoticeView } from '../app/ErrorNoticeView';
import type { Action } from '../app/useAction';
import {
  MODE_TEXTS,
  contextButton,
  permanentTerms,
  splitTerms,
  temporaryTerms,
  termMark,
  toggledStatus,
} from './badgeState';
import type { SessionChange } from './badgeHooks';

export function ContextToggle({
  session,
  open,
  onToggle,
}: {
  session: DictationContextSession;
  open: boolean;
  onToggle: () => void;
}) {
  const { t } = useI18n();
  const button = contextButton(session);
  return (
    <button
      type="button"
      className="context-toggle"
      aria-expanded={open}
      aria-label={t(button.ariaKey, { count: button.count })}
      onClick={onToggle}
    >
      {button.text}
    </button>
  );
}

interface PanelProps {
  session: DictationContextSession;
  /** Runs an edit; buttons are disabled while one is saved, and its failure shows in the panel. */
  edit: Action<[SessionChange]>;
  /** Escape closes the panel wherever the focus is in the badge window. */
  onClose: () => void;
}

export function ContextPanel({ session, edit, onClose }: PanelProps) {
  const { t } = useI18n();
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [onClose]);
  const saving = edit.pending;
  const onChange = edit.run;
  const [text, setText] = useState('');
  const [scope, setScope] = useState<'permanent' | 'temporary'>('permanent');
  const permanent = permanentTerms(session);
  const temporary = temporaryTerms(session);
  const pending = session.status === 'pending';
  const modeKey = session.mode ? MODE_TEXTS[session.mode] : undefined;

  const setStatus = (ids: string[], status: 'included' | 'proposed' | 'excluded') =>
    ids.length > 0 && void onChange(() => invoke('set_dictation_context_term_status', { ids, status }));

  const add = async () => {
    const values = splitTerms(text);
    if (values.length === 0) return;
    if (await onChange(() => invoke('add_dictation_context_terms', { values, scope }))) setText('');
  };

  const proposedIds = temporary.filter((x) => x.status === 'proposed').map((x) => x.id);
  const notExcludedIds = temporary.filter((x) => x.status !== 'excluded').map((x) => x.id);

  return (
    <div className="context-panel" data-no-drag>
      <header>
        <h2>{t('badge.context.currentTitle')}</h2>
        {modeKey && <p className="hint">{t(modeKey)}</p>}
        <p className="hint">{pending ? t('badge.context.analyzing') : t('badge.context.ready')}</p>
      </header>
      {edit.notice && <ErrorNoticeView compact notice={edit.notice} onDismiss={edit.clear} />}

      <section>
        <h3>
          {t('badge.context.permanentTitle')}{' '}
          <span className="count">{t('badge.context.permanentCount', { count: permanent.length })}</span>
        </h3>
        {permanent.length === 0 ? (
          <p className="hint">{t('badge.context.noPermanent')}</p>
        ) : (
          <ul className="terms">
            {permanent.map((term) => (
              <li key={term.id}>
                <span>{term.value}</span>
                <button
                  type="button"
                  disabled={saving}
                  aria-label={t('badge.context.removePermanent', { term: term.value })}
                  onClick={() =>
                    void onChange(() => invoke('delete_dictation_permanent_context_term', { termId: term.id }))
                  }
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section>
        <h3>
          {t('badge.context.temporaryTitle')}{' '}
          <span className="count">{t('badge.context.temporaryCount', { count: temporary.length })}</span>
        </h3>
        <div className="bulk-actions">
          <button
            type="button"
            disabled={saving || proposedIds.length === 0}
            onClick={() => setStatus(proposedIds, 'included')}
          >
            {t('badge.context.acceptAll')}
          </button>
          <button
            type="button"
            disabled={saving || notExcludedIds.length === 0}
            onClick={() => setStatus(notExcludedIds, 'excluded')}
          >
            {t('badge.context.excludeAll')}
          </button>
        </div>
        {temporary.length === 0 ? (
          <p className="hint">{pending ? t('badge.context.analyzingHint') : t('badge.context.noTemporary')}</p>
        ) : (
          <ul className="terms">
            {temporary.map((term: DictationContextTerm) => (
              <li key={term.id} className={`term status-${term.status ?? 'proposed'}`}>
                <button
                  type="button"
                  disabled={saving}
                  onClick={() => setStatus([term.id], toggledStatus(term.status))}
                >
                  {termMark(term.status)}
                  {term.value}
                </button>
                {term.source !== 'manual' && (
                  <button
                    type="button"
                    disabled={saving}
                    aria-label={t('badge.context.makePermanentValue', { term: term.value })}
                    title={t('badge.context.makePermanent')}
                    onClick={() =>
                      void onChange(() =>
                        invoke('add_dictation_context_terms', { values: [term.value], scope: 'permanent' }),
                      )
                    }
                  >
                    ↑
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="add-terms">
        <textarea
          value={text}
          placeholder={t('badge.context.addPlaceholder')}
          aria-label={t('badge.context.addPlaceholder')}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void add();
            }
          }}
        />
        <select
          value={scope}
          aria-label={t('badge.context.add')}
          onChange={(e) => setScope(e.target.value === 'temporary' ? 'temporary' : 'permanent')}
        >
          <option value="permanent">{t('badge.context.scopePermanent')}</option>
          <option value="temporary">{t('badge.context.scopeTemporary')}</option>
        </select>
        <button type="button" disabled={saving} onClick={() => void add()}>
          {scope === 'permanent' ? t('badge.context.addPermanent') : t('badge.context.addTemporary')}
        </button>
      </section>
    </div>
  );
}
