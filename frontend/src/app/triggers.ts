// The shortcuts that start a dictation: double-tap keys and SpeechMike buttons, each mapped to a profile.
import type { ProfileMap, ServiceProfile } from '../ipc';
import type { MessageKey } from '../i18n';

export const DOUBLE_TAP_KEYS = ['ctrl', 'alt', 'shift'] as const;
export const SPEECHMIKE_BUTTONS = [
  'F1',
  'F2',
  'F3',
  'F4',
  'REC',
  'STOP',
  'PLAY',
  'FORWARD',
  'REWIND',
  'COMMAND',
  'SCAN_END',
  'SCAN_SUCCESS',
  'EOL_PRIO',
  'INS_OVR',
  'INSTR',
] as const;

export type TriggerKind = 'double_tap' | 'speechmike';

export interface TriggerMaps {
  double_tap: ProfileMap;
  speechmike: ProfileMap;
}

export interface Trigger {
  kind: TriggerKind;
  key: string;
  profileId: number | null;
}

const DOUBLE_TAP_LABELS: Record<string, MessageKey> = {
  ctrl: 'triggerLabels.doubleTap.ctrl',
  alt: 'triggerLabels.doubleTap.alt',
  shift: 'triggerLabels.doubleTap.shift',
};

const SPEECHMIKE_LABELS: Record<string, MessageKey> = {
  F1: 'triggerLabels.speechmike.f1',
  F2: 'triggerLabels.speechmike.f2',
  F3: 'triggerLabels.speechmike.f3',
  F4: 'triggerLabels.speechmike.f4',
  REC: 'triggerLabels.speechmike.rec',
  STOP: 'triggerLabels.speechmike.stop',
  PLAY: 'triggerLabels.speechmike.play',
  FORWARD: 'triggerLabels.speechmike.forward',
  REWIND: 'triggerLabels.speechmike.rewind',
  COMMAND: 'triggerLabels.speechmike.command',
  SCAN_END: 'triggerLabels.speechmike.scanEnd',
  SCAN_SUCCESS: 'triggerLabels.speechmike.scanSuccess',
  EOL_PRIO: 'triggerLabels.speechmike.eolPrio',
  INS_OVR: 'triggerLabels.speechmike.insOvr',
  INSTR: 'triggerLabels.speechmike.instr',
};

export function triggerLabelKey(trigger: Pick<Trigger, 'kind' | 'key'>): MessageKey {
  const table = trigger.kind === 'double_tap' ? DOUBLE_TAP_LABELS : SPEECHMIKE_LABELS;
  return table[trigger.key] ?? 'triggerLabels.none';
}

function profileOf(map: ProfileMap, key: string): number | null {
  const value = map[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** The shortcut the home page presents as the way to dictate. */
export function primaryTrigger(maps: TriggerMaps): Trigger {
  for (const key of DOUBLE_TAP_KEYS) {
    const profileId = profileOf(maps.double_tap, key);
    if (profileId !== null) return { kind: 'double_tap', key, profileId };
  }
  for (const key of SPEECHMIKE_BUTTONS) {
    const profileId = profileOf(maps.speechmike, key);
    if (profileId !== null) return { kind: 'speechmike', key, profileId };
  }
  return { kind: 'double_tap', key: 'ctrl', profileId: null };
}

/** Every mapped shortcut whose profile is not in the list, in display order. */
export function brokenMappings(maps: TriggerMaps, profiles: readonly ServiceProfile[]): Trigger[] {
  const known = new Set(profiles.map((p) => p.id));
  const broken: Trigger[] = [];
  for (const key of DOUBLE_TAP_KEYS) {
    const profileId = profileOf(maps.double_tap, key);
    if (profileId !== null && !known.has(profileId)) broken.push({ kind: 'double_tap', key, profileId });
  }
  for (const key of SPEECHMIKE_BUTTONS) {
    const profileId = profileOf(maps.speechmike, key);
    if (profileId !== null && !known.has(profileId)) broken.push({ kind: 'speechmike', key, profileId });
  }
  return broken;
}

/** Stable identity of a set of broken mappings, so a dismissal holds until the set changes. */
export function mappingsSignature(triggers: readonly Trigger[]): string {
  return triggers.map((t) => `${t.kind}:${t.key}:${t.profileId}`).join('|');
}
