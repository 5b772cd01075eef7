// The fields of a template, shared by the section's editor and the draft dialog: name, wordings with
// their rules and proposals, and the text with its field chips, preview and detected fields.
import { useLayoutEffect, useRef, useState } from 'react';
import { useI18n } from '../../i18n';
import '../configSections.css';
import {
  addWording,
  collidesWithOrganisation,
  fieldNames,
  proposedWordings,
  textParts,
  type OrganisationTemplate,
  type PersonalTemplate,
  type TemplateForm,
} from './templatesModel';

interface Props {
  form: TemplateForm;
  onChange: (form: TemplateForm) => void;
  /** The personal templates a wording must not repeat (the edited one left out). */
  others: readonly PersonalTemplate[];
  organisation: readonly OrganisationTemplate[];
  /** False hides the proposed wordings (the dialog offers them only while fewer than two exist). */
  proposals?: boolean;
}

export function TemplateFields({ form, onChange, others, organisation, proposals = true }: Props) {
  const { t } = useI18n();
  const [typed, setTyped] = useState('');
  const [wordingError, setWordingError] = useState<string | null>(null);
  const textRef = useRef<HTMLTextAreaElement>(null);
  // The selection to restore once an inserted field is in the text.
  const selection = useRef<[number, number] | null>(null);

  useLayoutEffect(() => {
    const range = selection.current;
    if (!range || !textRef.current) return;
    selection.current = null;
    textRef.current.focus();
    textRef.current.setSelectionRange(range[0], range[1]);
  }, [form.content]);

  const add = (text: string, fromField: boolean) => {
    const result = addWording(form.triggers, text, others);
    if ('error' in result) {
      const base = t(result.error, result.params);
      setWordingError(result.error === 'macros.formErrorTriggerDuplicate' ? `${base} (${text.trim()})` : base);
      return;
    }
    setWordingError(null);
    if (fromField) setTyped('');
    onChange({ ...form, triggers: result.wordings });
  };

  const insertField = (name: string, selectName: boolean) => {
    const area = textRef.current;
    const start = area?.selectionStart ?? form.content.length;
    const end = area?.selectionEnd ?? start;
    const chip = `[${name}]`;
    selection.current = selectName ? [start + 1, start + 1 + name.length] : [start + chip.length, start + chip.length];
    onChange({ ...form, content: form.content.slice(0, start) + chip + form.content.slice(end) });
  };

  const common = t('macros.commonFields')
    .split(',')
    .map((n) => n.trim())
    .filter((n) => n !== '');
  const fields = fieldNames(form.content);
  const parts = textParts(form.content);
  const proposed = proposals ? proposedWordings(form.name, form.triggers) : [];

  return (
    <div className="template-fields">
      <label className="field">
        <span>{t('macros.nameLabel')}</span>
        <input name="macro_name" value={form.name} onChange={(e) => onChange({ ...form, name: e.target.value })} />
      </label>

      <div className="field">
        <span id="macro-triggers-label">{t('macros.triggersLabel')}</span>
        <ul className="chips" aria-labelledby="macro-triggers-label">
          {form.triggers.map((w) => (
            <li key={w} className="chip">
              {w}
              <button
                type="button"
                aria-label={`${t('macros.removeTrigger')} ${w}`}
                onClick={() => onChange({ ...form, triggers: form.triggers.filter((x) => x !== w) })}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
        <div className="field-row">
          <input
            name="macro_trigger"
            aria-labelledby="macro-triggers-label"
            placeholder={t('macros.triggerPlaceholder')}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              e.preventDefault();
              add(typed, true);
            }}
          />
          <button type="button" name="macro_trigger_add" onClick={() => add(typed, true)}>
            +
          </button>
        </div>
        {proposed.length > 0 && (
          <div className="chips proposals">
            {proposed.map((w) => (
              <button key={w} type="button" className="chip" data-proposal={w} onClick={() => add(w, false)}>
                + {w}
              </button>
            ))}
          </div>
        )}
        <span className="hint">{t('macros.triggersHint')}</span>
        {wordingError && (
          <p className="error-message" role="alert">
            {wordingError}
          </p>
        )}
        {collidesWithOrganisation(form.triggers, organisation) && (
          <p className="notice warning">{t('macros.orgCollisionWarning')}</p>
        )}
      </div>

      <div className="field">
        <span id="macro-content-label">{t('macros.contentLabel')}</span>
        <div className="chips field-chips" role="group" aria-label={t('macros.insertField')}>
          {common.map((name) => (
            <button key={name} type="button" className="chip" onClick={() => insertField(name, false)}>
              [{name}]
            </button>
          ))}
          <button
            type="button"
            className="chip"
            title={t('macros.insertFieldCustomHint')}
            onClick={() => insertField(t('macros.customFieldLabel'), true)}
          >
            {t('macros.insertFieldCustom')}
          </button>
        </div>
        <textarea
          ref={textRef}
          name="macro_content"
          aria-labelledby="macro-content-label"
          rows={8}
          placeholder={t('macros.contentPlaceholder')}
          value={form.content}
          onChange={(e) => onChange({ ...form, content: e.target.value })}
        />
        <p className="hint">{t('macros.fieldsHelp')}</p>
      </div>

      <div className="field preview" data-testid="macro-preview">
        <span>{t('macros.previewLabel')}</span>
        <p className="preview-text">
          {parts.length === 0
            ? t('macros.previewEmpty')
            : parts.map((part, i) =>
                part.field ? <mark key={i}>{part.text}</mark> : <span key={i}>{part.text}</span>,
              )}
        </p>
        <p className="hint" data-testid="macro-fields">
          {fields.length > 0 ? t('macros.fieldsDetected', { fields: fields.join(' · ') }) : t('macros.fieldsNone')}
        </p>
      </div>
    </div>
  );
}
