// The "modeles" section: the organisation's templates (read-only) and the user's own, with the
// editor, import and export.
import { useRef, useState, type ChangeEvent } from 'react';
import { invoke, type ServiceProfile } from '../../ipc';
import { useI18n } from '../../i18n';
import { useReveal } from '../../app/useReveal';
import { useConfirm } from '../../app/ConfirmDialog';
import { classifyError, formFailureText, type ErrorNotice } from '../../app/errors';
import { GroupNotice } from '../preferences/parts';
import { TemplateFields } from './TemplateFields';
import {
  EXPORT_FILE_NAME,
  MAX_PERSONAL,
  VOCABULARY_BUDGET,
  budgetUsed,
  exportText,
  fold,
  formError,
  organisationTemplates,
  organisationVocabulary,
  readImport,
  type PersonalTemplate,
  type TemplateForm,
} from './templatesModel';
import { announceTemplatesChanged, usePersonalTemplates } from './usePersonalTemplates';

const NEW_FORM: TemplateForm = { name: '', triggers: [], content: '', enabled: true };

interface Editor {
  id: number | null;
  form: TemplateForm;
  error: string | null;
}

function download(text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = EXPORT_FILE_NAME;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

export function TemplatesPage({ profiles }: { profiles: readonly ServiceProfile[] }) {
  const { t } = useI18n();
  // Each language quotes the wordings with its own marks.
  const sayLine = (triggers: readonly string[]) =>
    `${t('macros.say')} ${triggers.map((text) => t('format.quoted', { text })).join(', ')}`;
  const confirm = useConfirm();
  const personal = usePersonalTemplates(t('macros.errorLoad'));
  const [editor, setEditor] = useState<Editor | null>(null);
  const [openRequest, setOpenRequest] = useState(0);
  const editorRef = useReveal<HTMLElement>(openRequest);
  /** Opens the editor on a template, or a new one, and shows it. */
  const openEditor = (next: Editor) => {
    setEditor(next);
    setOpenRequest((n) => n + 1);
  };
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<ErrorNotice | null>(null);
  const [importError, setImportError] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const organisation = organisationTemplates(profiles);
  const list = personal.templates;
  const enabledCount = list.filter((m) => m.enabled).length;
  const used = budgetUsed(organisationVocabulary(profiles), organisation, list);
  const full = list.length >= MAX_PERSONAL;
  const others = list.filter((m) => m.id !== editor?.id);

  /** Runs a change, then loads the list again and tells the other parts; a failure shows its notice. */
  const change = async (action: () => Promise<unknown>): Promise<boolean> => {
    setNotice(null);
    try {
      await action();
    } catch (e) {
      setNotice(classifyError(e));
      return false;
    }
    await personal.load();
    announceTemplatesChanged();
    return true;
  };

  const remove = async (template: PersonalTemplate) => {
    const ok = await confirm.request({
      title: t('macros.deleteConfirmTitle'),
      body: t('macros.deleteConfirmBody', { name: template.name }),
      cancelValue: false,
      actions: [
        { label: t('macros.cancel'), value: false },
        { label: t('macros.delete'), value: true, danger: true },
      ],
    });
    if (ok) await change(() => invoke('backend_delete_dictation_macro', { macroId: template.id }));
  };

  const save = async () => {
    if (!editor) return;
    const invalid = formError(editor.form);
    if (invalid) return setEditor({ ...editor, error: t(invalid) });
    const { name, triggers, content, enabled } = editor.form;
    const fields = { name: name.trim(), triggers, content, enabled };
    setSaving(true);
    try {
      if (editor.id !== null) await invoke('backend_update_dictation_macro', { macroId: editor.id, ...fields });
      else await invoke('backend_create_dictation_macro', fields);
    } catch (e) {
      const text = formFailureText(classifyError(e), t) || t('errors.unknown');
      setEditor((current) => current && { ...current, error: text });
      return;
    } finally {
      setSaving(false);
    }
    setEditor(null);
    await personal.load();
    announceTemplatesChanged();
  };

  const importFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    // The last attempt's error goes as soon as another file is chosen.
    setImportError(false);
    const elements = readImport(await file.text());
    if (elements === null) return setImportError(true);
    await change(async () => {
      for (const element of elements) await invoke('backend_create_dictation_macro', element);
    });
  };

  const exampleTrigger = t('macros.exampleTrigger');
  const useExample = () =>
    setEditor({
      id: null,
      error: null,
      form: {
        name: t('macros.exampleName'),
        triggers: others.some((m) => m.triggers.some((w) => fold(w) === fold(exampleTrigger))) ? [] : [exampleTrigger],
        content: t('macros.exampleContent'),
        enabled: true,
      },
    });

  const isNew = editor !== null && editor.id === null;
  const emptyNew = isNew && editor.form.name === '' && editor.form.triggers.length === 0 && editor.form.content === '';

  return (
    <div className="templates-page">
      <div className="templates-header">
        <span className={enabledCount > 0 ? 'count success' : 'count'} data-testid="macros-active">
          {t('macros.activeCount', { count: enabledCount })}
        </span>
        <span className={full ? 'count warning' : 'count'} data-testid="macros-personal">
          {t('macros.personalCount', { count: list.length, max: MAX_PERSONAL })}
        </span>
        <span className={used >= VOCABULARY_BUDGET ? 'count warning' : 'count'} data-testid="macros-budget">
          {t('macros.budget', { used, max: VOCABULARY_BUDGET })}
        </span>
        <button
          type="button"
          name="macro_new"
          disabled={full && editor?.id == null}
          aria-describedby={full ? 'macro-capacity' : undefined}
          onClick={() => openEditor({ id: null, form: NEW_FORM, error: null })}
        >
          {t('macros.newTitle')}
        </button>
        <button type="button" name="macro_import" onClick={() => fileInput.current?.click()}>
          {t('macros.import')}
        </button>
        <input
          ref={fileInput}
          type="file"
          name="macro_import_file"
          accept="application/json,.json"
          hidden
          onChange={(e) => void importFile(e)}
        />
        <button
          type="button"
          name="macro_export"
          disabled={list.length === 0}
          onClick={() => download(exportText(list))}
        >
          {t('macros.export')}
        </button>
      </div>
      <p className="hint budget-hint">{t('macros.budgetHint')}</p>
      {full && (
        <p id="macro-capacity" className="notice warning" role="status">
          {t('macros.capacityWarning', { max: MAX_PERSONAL })}
        </p>
      )}
      <GroupNotice
        notice={personal.error ?? notice}
        onDismiss={() => (personal.error ? personal.dismissError() : setNotice(null))}
      />
      {importError && (
        <p className="error-message" role="alert">
          {t('macros.importError')}
        </p>
      )}

      {editor && (
        <section ref={editorRef} className="card template-editor" aria-labelledby="macro-editor-title">
          <h2 id="macro-editor-title">{t(editor.id !== null ? 'macros.editTitle' : 'macros.newTitle')}</h2>
          {emptyNew && (
            <button type="button" name="macro_example" onClick={useExample}>
              {t('macros.useExample')}
            </button>
          )}
          <TemplateFields
            form={editor.form}
            onChange={(form) => setEditor({ ...editor, form })}
            others={others}
            organisation={organisation}
          />
          <label className="field switch">
            <input
              type="checkbox"
              name="macro_enabled"
              checked={editor.form.enabled}
              onChange={(e) => setEditor({ ...editor, form: { ...editor.form, enabled: e.target.checked } })}
            />
            <span>{t('macros.activeLabel')}</span>
          </label>
          {editor.error && (
            <p className="error-message" role="alert">
              {editor.error}
            </p>
          )}
          <div className="card-actions">
            <button
              type="button"
              name="macro_save"
              disabled={saving || personal.loading || (isNew && full)}
              onClick={() => void save()}
            >
              {t(editor.id !== null ? 'macros.submitUpdate' : 'macros.submitCreate')}
            </button>
            <button type="button" onClick={() => setEditor(null)}>
              {t('macros.cancel')}
            </button>
          </div>
        </section>
      )}

      {personal.loading ? (
        <p className="hint">{t('macros.loading')}</p>
      ) : organisation.length + list.length === 0 ? (
        <p className="hint">{t('macros.empty')}</p>
      ) : (
        <ul className="template-cards">
          {organisation.map((m) => (
            <li key={`org-${m.id}`} className="card" data-org-template={m.id}>
              <p className="card-title">
                {m.name} <span className="tag">{t('macros.badgeOrganization')}</span>{' '}
                <span className="tag">{t('macros.badgeReadOnly')}</span>
              </p>
              {m.triggers.length > 0 && <p className="hint">{sayLine(m.triggers)}</p>}
              <p className="template-start">{m.content.slice(0, 160)}</p>
            </li>
          ))}
          {list.map((m) => (
            <li key={m.id} className="card" data-template-id={m.id}>
              <p className="card-title">
                {m.name} <span className="tag">{t('macros.badgePersonal')}</span>
              </p>
              {m.triggers.length > 0 && <p className="hint">{sayLine(m.triggers)}</p>}
              <p className="template-start">{m.content.slice(0, 160)}</p>
              <label className="field switch">
                <input
                  type="checkbox"
                  aria-label={`${t('macros.activeLabel')} ${m.name}`}
                  checked={m.enabled}
                  onChange={(e) =>
                    void change(() =>
                      invoke('backend_update_dictation_macro', { macroId: m.id, enabled: e.target.checked }),
                    )
                  }
                />
                <span>{t('macros.activeLabel')}</span>
              </label>
              <div className="card-actions">
                <button
                  type="button"
                  onClick={() =>
                    openEditor({
                      id: m.id,
                      error: null,
                      form: { name: m.name, triggers: m.triggers, content: m.content, enabled: m.enabled },
                    })
                  }
                >
                  {t('macros.edit')}
                </button>
                <button type="button" onClick={() => void remove(m)}>
                  {t('macros.delete')}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
