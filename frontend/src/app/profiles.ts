// How a service profile is named, described and read wherever the page uses profiles: their
// settings are the service's and read loosely.
import type { ServiceProfile } from '../ipc';
import type { I18n, MessageKey } from '../i18n';

type Translate = I18n['t'];

export const MEDICAL_DICTATION_MODE = 'medical_dictation';

/** The profile's `settings` object, or an empty one. */
export function profileSettings(profile: ServiceProfile): Record<string, unknown> {
  const settings = profile.settings;
  return settings !== null && typeof settings === 'object' && !Array.isArray(settings)
    ? (settings as Record<string, unknown>)
    : {};
}

/** The profile's mode: its settings' mode, else its kind (or type), trimmed and lower-cased; "" when none. */
export function profileMode(profile: ServiceProfile): string {
  const mode = [profileSettings(profile).mode, profile.kind, profile.type].find(
    (v): v is string => typeof v === 'string' && v.trim() !== '',
  );
  return (mode ?? '').trim().toLowerCase();
}

/** Whether a mode dictates with templates ("medical_dictation", compared trimmed and in lower case). */
export function isMedicalDictation(mode: unknown): boolean {
  return typeof mode === 'string' && mode.trim().toLowerCase() === MEDICAL_DICTATION_MODE;
}

function profileDomain(profile: ServiceProfile): string {
  const domain = profileSettings(profile).domain;
  return typeof domain === 'string' ? domain.trim().toLowerCase() : '';
}

// Words the service puts in names to say how a profile works, which the user has no use for.
const TECHNICAL_WORDS =
  /(?<![\p{L}\p{N}])(?:dual\s*asr|dual recognition|dual|reconciled?|double reconnaissance|dubbele herkenning|doppelte erkennung)(?![\p{L}\p{N}])/giu;

/** The name without its technical words; "" when nothing is left. */
export function cleanProfileName(name: string): string {
  return name
    .trim()
    .replace(TECHNICAL_WORDS, '')
    .replace(/\(\s*\)/g, '')
    .replace(/\s+([),])/g, '$1')
    .replace(/\s+/g, ' ')
    .trim();
}

export function profileName(profile: Pick<ServiceProfile, 'id' | 'name'>, t: Translate): string {
  if (typeof profile.name !== 'string' || profile.name.trim() === '') {
    return typeof profile.id === 'number'
      ? t('profiles.fallbackNamed', { name: profile.id })
      : t('profiles.fallbackGeneric');
  }
  return cleanProfileName(profile.name) || t('profiles.fallbackGeneric');
}

const BLURBS: Record<string, MessageKey> = {
  stt: 'home.profileBlurb.stt',
  audio_chat: 'home.profileBlurb.audioChat',
  dual_asr_reconcile: 'home.profileBlurb.reconcile',
  reconcile: 'home.profileBlurb.reconcile',
  text_action: 'home.profileBlurb.textAction',
  medical: 'home.profileBlurb.consultation',
  consultation: 'home.profileBlurb.consultation',
  legal: 'home.profileBlurb.legal',
  notarial: 'home.profileBlurb.legal',
};

export function profileDescriptionKey(profile: ServiceProfile): MessageKey {
  const mode = profileMode(profile);
  if (mode === MEDICAL_DICTATION_MODE) {
    return profileDomain(profile) === 'general'
      ? 'home.profileBlurb.templateDictation'
      : 'home.profileBlurb.medicalDictation';
  }
  return BLURBS[mode] ?? 'home.profileBlurb.generic';
}

/** The profiles in a reply of `backend_list_profiles`; entries without a numeric id are dropped. */
export function asProfiles(value: unknown): ServiceProfile[] {
  return Array.isArray(value)
    ? value.filter((p): p is ServiceProfile => p !== null && typeof p === 'object' && typeof p.id === 'number')
    : [];
}
