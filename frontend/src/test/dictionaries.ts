// The four dictionaries at once, for tests that read the catalogue itself; the page fetches one at a time.
import type { Dictionary, Language } from '../i18n';
import fr from '../i18n/dictionaries/fr.json';
import nl from '../i18n/dictionaries/nl.json';
import de from '../i18n/dictionaries/de.json';
import en from '../i18n/dictionaries/en.json';

export const DICTIONARIES: Record<Language, Dictionary> = { fr, nl, de, en };
