// The template draft dialog: a personal template made from a dictation (with the service's
// suggestion, else a draft made here) or from the name of a template that does not exist yet.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, type ServiceProfile } from '../../ipc';
import { useI18n } from '../../i18n';
import { classifyError, formFailureText } from '../../app/errors';
import { ModalFrame } from '../../app/ModalFrame';
import { TemplateFields } from './TemplateFields';
import { formError, localDraft, organisationTemplates, suggestedDraft, type Draft } from './templatesModel';
import { announceTemplatesChanged, usePersonalTemplates } from './usePersonalTemplates';

export type DraftRequest = { kind: 'dictation'; text: string } | { kind: 'name'; text: string };

const EMPTY_DRAFT: Draft = {
  name: '',
  triggers: [],
  content: '',
  enabled: true,
  variables: null,
  truncated: false,
  state: 'fallback',
};

/** The dialog's starting draft: a name request asks nothing of the service. */
function initialDraft(request: DraftRequest): Draft {
  if (request.kind === 'dictation') return EMPTY_DRAFT;
  const name = request.text.trim();
  return { ...EMPTY_DRAFT, name, triggers: name === '' ? [] : [name], state: 'suggested' };
}

interface Props {
  request: DraftRequest;
  profiles: readonly ServiceProfile[];
  onClose: () => void;
  /** Called once the template exists; the main view then opens the templates section. */
  onCreated: () => void;
}

export function TemplateDraftDialog({ request, profiles, onClose, onCreated }: Props) {
  const { t } = useI18n();
  const personal = usePersonalTemplates(t('macros.errorLoad'));
  const [draft, setDraft] = useState<Draft>(() => initialDraft(request));
  const [suggesting, setSuggesting] = useState(request.kind === 'dictation');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Each suggestion request has its number: only the latest one's answer is applied.
  const sequence = useRef(0);
  const organisation = organisationTemplates(profiles);

  // Sets state only when the answer arrives: the dialog's first request runs from an effect.
  const requestSuggestion = useCallback((text: string) => {
    const mine = ++sequence.current;
    invoke('backend_suggest_dictation_macro', { text }).then(
      (reply) => {
        if (mine !== sequence.current) return;
        setDraft(suggestedDraft(reply));
        setSuggesting(false);
      },
      () => {
        if (mine !== sequence.current) return;
        setDraft(localDraft(text));
        setSuggesting(false);
      },
    );
  }, []);

  const suggest = (text: string) => {
    setSuggesting(true);
    requestSuggestion(text);
  };

  useEffect(() => {
    if (request.kind === 'dictation') requestSuggestion(request.text);
    return () => {
      // A late answer after closing is dropped.
      sequence.current += 1;
    };
  }, [request, requestSuggestion]);

  const useOriginal = () => {
    if (request.kind !== 'dictation') return;
    sequence.current += 1;
    setSuggesting(false);
    setDraft(localDraft(request.text));
  };

  const create = async () => {
    const invalid = formError(draft);
    if (invalid) return setError(t(invalid));
    setError(null);
    setSaving(true);
    try {
      await invoke('backend_create_dictation_macro', {
        name: draft.name.trim(),
        triggers: draft.triggers,
        content: draft.content,
        enabled: draft.enabled,
      });
    } catch (e) {
      setError(formFailureText(classifyError(e), t) || t('errors.unknown'));
      return;
    } finally {
      setSaving(false);
    }
    announceTemplatesChanged();
    onCreated();
    onClose();
  };

  return (
    <ModalFrame className="template-draft" labelledBy="draft-title" onClose={onClose} closeOnBackdrop={false}>
      <h2 id="draft-title">{t('macros.draftTitle')}</h2>
      <p className="hint">{t('macros.draftSubtitle')}</p>
      {suggesting ? (
        <p className="hint" role="status">
          {t('macros.suggesting')}
        </p>
      ) : (
        <div className="draft-notices" role="status">
          {draft.state === 'suggested' && request.kind === 'dictation' && (
            <p>{t(draft.variables ? 'macros.suggestedFromDictation' : 'macros.suggestedNoFields')}</p>
          )}
          {draft.state === 'fallback' && request.kind === 'dictation' && <p>{t('macros.suggestFallback')}</p>}
          {draft.truncated && <p className="notice warning">{t('macros.suggestTruncated', { max: 20000 })}</p>}
        </div>
      )}
      {request.kind === 'dictation' && (
        <div className="field-row">
          <button type="button" name="draft_retry" disabled={saving} onClick={() => suggest(request.text)}>
            {t('macros.suggestRetry')}
          </button>
          <button type="button" name="draft_original" disabled={saving} onClick={useOriginal}>
            {t('macros.useOriginalText')}
          </button>
        </div>
      )}
      <TemplateFields
        form={draft}
        onChange={(form) => setDraft({ ...draft, ...form })}
        others={personal.templates}
        organisation={organisation}
        proposals={draft.triggers.length < 2}
      />
      {error && (
        <p className="error-message" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" name="draft_cancel" onClick={onClose}>
          {t('macros.cancel')}
        </button>
        <button type="button" name="draft_create" disabled={suggesting || saving} onClick={() => void create()}>
          {t('macros.submitCreate')}
        </button>
      </div>
    </ModalFrame>
  );
}
