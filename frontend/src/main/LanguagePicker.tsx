import {
  LANGUAGES,
  currentOverride,
  setLanguageOverride,
  systemLanguage,
  useI18n,
  type Language,
  type MessageKey,
} from '../i18n';

const LABELS: Record<Language, MessageKey> = {
  fr: 'settings.language.fr',
  nl: 'settings.language.nl',
  de: 'settings.language.de',
  en: 'settings.language.en',
};

/** The interface language: the system's, or one chosen for both windows. */
export function LanguagePicker() {
  const { t } = useI18n();
  const override = currentOverride();
  return (
    <label className="field">
      <span>{t('settings.language')}</span>
      <select
        name="language"
        value={override ?? ''}
        onChange={(e) => void setLanguageOverride((e.target.value || null) as Language | null)}
      >
        <option value="">
          {t('settings.languageSystem')} ({t(LABELS[systemLanguage()])})
        </option>
        {LANGUAGES.map((lang) => (
          <option key={lang} value={lang}>
            {t(LABELS[lang])}
          </option>
        ))}
      </select>
    </label>
  );
}
