// Reading the service profiles the frame loads: their settings are the service's and read loosely.
import type { ServiceProfile } from '../ipc';

export const MEDICAL_DICTATION_MODE = 'medical_dictation';

/** The profile's `settings` object, or an empty one. */
export function profileSettings(profile: ServiceProfile): Record<string, unknown> {
  const settings = profile.settings;
  return settings !== null && typeof settings === 'object' && !Array.isArray(settings)
    ? (settings as Record<string, unknown>)
    : {};
}

/** The dictation mode from the profile settings, as the service wrote it; undefined when absent. */
export function profileMode(profile: ServiceProfile): unknown {
  return profileSettings(profile).mode;
}

/** Whether the profile dictates with templates ("medical_dictation", compared trimmed and in lower case). */
export function isMedicalDictation(mode: unknown): boolean {
  return typeof mode === 'string' && mode.trim().toLowerCase() === MEDICAL_DICTATION_MODE;
}
