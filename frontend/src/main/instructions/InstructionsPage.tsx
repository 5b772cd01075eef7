// The "instructions" section: reusable instructions, at most five active, and the global switch.
import { useState, type FormEvent } from 'react';
import { invoke, type InstructionTemplate } from '../../ipc';
import { useI18n } from '../../i18n';
import { useReveal } from '../../app/useReveal';
import '../configSections.css';
import { useConfirm } from '../../app/ConfirmDialog';
import { classifyError, formFailureText } from '../../app/errors';
import { GroupNotice, LastSaved, Switch } from '../preferences/parts';
import { EMPTY_SETTINGS, MAX_ACTIVE, TEMPLATE_SCOPE, contentPreview, setActive } from './instructionsModel';
import { useInstructions } from './useInstructions';

interface Form {
  id: number | null;
  name: string;
  content: string;
  error: string | null;
  busy: boolean;
}

const EMPTY_FORM: Form = { id: null, name: '', content: '', error: null, busy: false };

export function InstructionsPage() {
  const { t } = useI18n();
  const confirm = useConfirm();
  const data = useInstructions(t('instructions.errorLoad'));
  const { settings, templates } = data;
  const [form, setForm] = useState<Form>(EMPTY_FORM);
  const [editRequest, setEditRequest] = useState(0);
  const formRef = useReveal<HTMLFormElement>(editRequest);
  const activeCount = settings.active_template_ids.length;
  const atLimit = activeCount >= MAX_ACTIVE;

  const reset = async () => {
    const ok = await confirm.confirm({
      title: t('instructions.resetConfirmTitle'),
      body: t('instructions.resetConfirmBody'),
      confirmLabel: t('instructions.reset'),
      danger: true,
    });
    if (ok) data.change(EMPTY_SETTINGS);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (form.name.trim() === '') return setForm({ ...form, error: t('instructions.formErrorName') });
    if (form.content.trim() === '') return setForm({ ...form, error: t('instructions.formErrorContent') });
    setForm({ ...form, error: null, busy: true });
    try {
      const fields = { name: form.name, scope: TEMPLATE_SCOPE, content: form.content };
      if (form.id !== null) await invoke('backend_update_instruction_template', { templateId: form.id, ...fields });
      else await invoke('backend_create_instruction_template', fields);
      setForm(EMPTY_FORM);
      await data.reload();
    } catch (e) {
      const text = formFailureText(classifyError(e), t) || t('errors.unknown');
      setForm((current) => ({ ...current, busy: false, error: text }));
    }
  };

  const remove = async (template: InstructionTemplate) => {
    // A failed deletion shows nothing: the list, loaded again, tells what is left.
    await invoke('backend_delete_instruction_template', { templateId: template.id }).catch(() => {});
    await data.reload();
  };

  const countClass = settings.apply_instructions && activeCount > 0 ? 'count success' : 'count';

  return (
    <div className="instructions-page">
      <GroupNotice notice={data.error} onDismiss={data.dismissError} />
      <div className="instructions-settings">
        <Switch
          name="apply_instructions"
          label={t('instructions.applyGlobal')}
          checked={settings.apply_instructions}
          onChange={(on) => data.change({ ...settings, apply_instructions: on })}
        />
        <p className="hint">{t('instructions.applyHint')}</p>
        <p className={countClass} data-testid="instructions-count">
          {t('instructions.activeCount', { count: activeCount, max: MAX_ACTIVE })}
        </p>
        {atLimit && (
          <p className="hint" role="status">
            {t('instructions.limitReached', { max: MAX_ACTIVE })}
          </p>
        )}
        <button type="button" name="instructions_reset" disabled={data.saving} onClick={() => void reset()}>
          {t('instructions.reset')}
        </button>
        {data.saving ? (
          <p className="hint">{t('instructions.saving')}</p>
        ) : (
          <LastSaved at={data.savedAt} labelKey="instructions.lastSaved" />
        )}
      </div>

      {data.loading ? (
        <p className="hint">{t('instructions.loading')}</p>
      ) : templates.length === 0 ? (
        <p className="hint">{t('instructions.empty')}</p>
      ) : (
        <ul className="instruction-list">
          {templates.map((template) => {
            const active = settings.active_template_ids.includes(template.id);
            return (
              <li key={template.id} className="card" data-template-id={template.id}>
                <label className="field switch">
                  <input
                    type="checkbox"
                    checked={active}
                    disabled={!active && atLimit}
                    title={!active && atLimit ? t('instructions.limitReached', { max: MAX_ACTIVE }) : undefined}
                    onChange={(e) => data.change(setActive(settings, template.id, e.target.checked))}
                  />
                  <span>{template.name}</span>
                </label>
                <p className="instruction-content">{contentPreview(template.content)}</p>
                <div className="card-actions">
                  <button
                    type="button"
                    onClick={() => {
                      setForm({ ...EMPTY_FORM, id: template.id, name: template.name, content: template.content });
                      setEditRequest((n) => n + 1);
                    }}
                  >
                    {t('macros.edit')}
                  </button>
                  <button type="button" onClick={() => void remove(template)}>
                    {t('macros.delete')}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}

      <form ref={formRef} className="card instruction-form" onSubmit={(e) => void submit(e)}>
        <h2>{t(form.id !== null ? 'instructions.editTitle' : 'instructions.newTitle')}</h2>
        <label className="field">
          <span>{t('instructions.nameLabel')}</span>
          <input
            name="instruction_name"
            value={form.name}
            onChange={(e) => setForm({ ...form, name: e.target.value })}
          />
        </label>
        <label className="field">
          <span>{t('instructions.contentLabel')}</span>
          <textarea
            name="instruction_content"
            rows={5}
            placeholder={t('instructions.helper')}
            value={form.content}
            onChange={(e) => setForm({ ...form, content: e.target.value })}
          />
        </label>
        {form.error && (
          <p className="error-message" role="alert">
            {form.error}
          </p>
        )}
        <div className="card-actions">
          <button type="submit" name="instruction_submit" disabled={form.busy || data.loading}>
            {t(form.id !== null ? 'instructions.submitUpdate' : 'instructions.submitCreate')}
          </button>
          <button type="button" onClick={() => setForm(EMPTY_FORM)}>
            {t('instructions.cancel')}
          </button>
        </div>
      </form>
    </div>
  );
}
