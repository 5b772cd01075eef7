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

/** The interface language: the system's, or one chosen for both windows; named by the element `labelledBy`. */
export function LanguagePicker({ labelledBy }: { labelledBy: string }) {
  const { t } = useI18n();
  const override = currentOverride();
  return (
    <div className="field">
      <select
        name="language"
        aria-labelledby={labelledBy}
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
    </div>
  );
}
