// How a service profile is named and described wherever the page offers a choice of profile.
import type { ServiceProfile } from '../ipc';
import type { I18n, MessageKey } from '../i18n';

type Translate = I18n['t'];

/** The profile's mode: its settings' mode, else its kind (or type), lower-cased; "" when none. */
export function profileMode(profile: ServiceProfile): string {
  const settings = profile.settings;
  const fromSettings = settings && typeof settings === 'object' ? (settings as { mode?: unknown }).mode : undefined;
  const mode = [fromSettings, profile.kind, profile.type].find((v): v is string => typeof v === 'string' && v.trim() !== '');
  return (mode ?? '').trim().toLowerCase();
}

function profileDomain(profile: ServiceProfile): string {
  const settings = profile.settings;
  const domain = settings && typeof settings === 'object' ? (settings as { domain?: unknown }).domain : undefined;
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
    return typeof profile.id === 'number' ? t('profiles.fallbackNamed', { name: profile.id }) : t('profiles.fallbackGeneric');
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
  if (mode === 'medical_dictation') {
    return profileDomain(profile) === 'general' ? 'home.profileBlurb.templateDictation' : 'home.profileBlurb.medicalDictation';
  }
  return BLURBS[mode] ?? 'home.profileBlurb.generic';
}

/** The profiles in a reply of `backend_list_profiles`; entries without a numeric id are dropped. */
export function asProfiles(value: unknown): ServiceProfile[] {
  return Array.isArray(value)
    ? value.filter((p): p is ServiceProfile => p !== null && typeof p === 'object' && typeof p.id === 'number')
    : [];
}
