// The "contexte" section: the permanent vocabulary kept on the service, and its mode.
import { useEffect, useState } from 'react';
import { emitToAll, invoke, isInShell, type ContextVocabulary } from '../../ipc';
import { useI18n } from '../../i18n';
import '../configSections.css';
import type { ErrorNotice } from '../../app/errors';
import { useLatest } from '../../app/hooks';
import { failureNotice } from '../preferences/useSettingsGroup';
import { GroupNotice, Switch } from '../preferences/parts';
import {
  CONTEXT_MODES,
  DEFAULT_VOCABULARY,
  TERM_KIND,
  acceptedTerms,
  readVocabulary,
  splitTerms,
} from './contextModel';

const MODE_TEXT = {
  automatic: { label: 'context.mode.automatic', hint: 'context.mode.automaticHint' },
  review: { label: 'context.mode.review', hint: 'context.mode.reviewHint' },
  manual: { label: 'context.mode.manual', hint: 'context.mode.manualHint' },
} as const;

export function ContextPage() {
  const { t } = useI18n();
  const [vocabulary, setVocabulary] = useState<ContextVocabulary>(DEFAULT_VOCABULARY);
  const [loading, setLoading] = useState(isInShell);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [text, setText] = useState('');
  const tRef = useLatest(t);

  useEffect(() => {
    if (!isInShell()) return;
    invoke('get_context_vocabulary').then(
      (reply) => {
        const read = readVocabulary(reply);
        if (read) setVocabulary(read);
        setLoading(false);
      },
      (e: unknown) => {
        setError(failureNotice(e, tRef.current('context.errorLoad')));
        setLoading(false);
      },
    );
  }, [tRef]);

  /** Shows the vocabulary of the reply and tells the other windows; a failure keeps the shown one. */
  const apply = async (change: () => Promise<unknown>): Promise<boolean> => {
    setSaving(true);
    setError(null);
    try {
      const read = readVocabulary(await change());
      if (read) setVocabulary(read);
      emitToAll('context_vocabulary_updated', { source: 'context' }).catch(() => {});
      return true;
    } catch (e) {
      setError(failureNotice(e, t('context.errorSave')));
      return false;
    } finally {
      setSaving(false);
    }
  };

  const { enabled, mode } = vocabulary.settings;
  const pieces = splitTerms(text);
  const terms = acceptedTerms(vocabulary);
  const busy = saving || loading;

  const add = async () => {
    if (pieces.length === 0) return;
    if (await apply(() => invoke('add_context_terms', { values: pieces, kind: TERM_KIND }))) setText('');
  };

  return (
    <div className="context-page">
      <GroupNotice notice={error} onDismiss={() => setError(null)} />

      <section className="card context-mode" aria-labelledby="context-mode-title">
        <div className="card-heading">
          <h2 id="context-mode-title">{t('context.modeTitle')}</h2>
          <span className={enabled ? 'count success' : 'count'} data-testid="context-state">
            {t(enabled ? 'context.enabled' : 'context.disabled')}
          </span>
        </div>
        <p className="hint">{t('context.modeHint')}</p>
        <Switch
          name="context_enabled"
          label={t('context.switchLabel')}
          checked={enabled}
          disabled={busy}
          onChange={(on) => void apply(() => invoke('set_context_settings', { enabled: on, mode }))}
        />
        <div className="mode-choices" role="group" aria-labelledby="context-mode-title">
          {CONTEXT_MODES.map((m) => (
            <button
              key={m}
              type="button"
              name={`context_mode_${m}`}
              aria-pressed={enabled && mode === m}
              disabled={busy}
              onClick={() => void apply(() => invoke('set_context_settings', { enabled: true, mode: m }))}
            >
              <span className="mode-label">{t(MODE_TEXT[m].label)}</span>
              <span className="hint">{t(MODE_TEXT[m].hint)}</span>
            </button>
          ))}
        </div>
      </section>

      <section className="card context-add" aria-labelledby="context-add-title">
        <h2 id="context-add-title">{t('context.addTitle')}</h2>
        <p className="hint">{t('context.addHint')}</p>
        <textarea
          name="context_terms"
          rows={3}
          aria-labelledby="context-add-title"
          placeholder={t('context.placeholder')}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="button" name="context_add" disabled={pieces.length === 0 || saving} onClick={() => void add()}>
          {t('context.add')}
        </button>
      </section>

      <section className="card context-terms" aria-labelledby="context-terms-title">
        <h2 id="context-terms-title">
          {t('context.activeTitle')} <span className="count">({terms.length})</span>
        </h2>
        {loading ? (
          <p className="hint">{t('context.loading')}</p>
        ) : terms.length === 0 ? (
          <p className="hint">{t('context.empty')}</p>
        ) : (
          <ul>
            {terms.map((term) => (
              <li key={term.id} data-term-id={term.id}>
                <span className="term-value">{term.value}</span>{' '}
                <span className="tag">{t('context.scopePersonal')}</span>
                <button
                  type="button"
                  aria-label={`${t('context.remove')} ${term.value}`}
                  disabled={saving}
                  onClick={() => void apply(() => invoke('delete_context_term', { termId: term.id }))}
                >
                  {t('context.remove')}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
