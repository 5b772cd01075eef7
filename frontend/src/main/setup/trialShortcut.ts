// The trial field's own double tap: the global shortcut may not reach a field of this page, so the
// field watches for two releases of the same modifier and starts the profile itself.
import { invoke } from '../../ipc';

export const DOUBLE_RELEASE_MS = 420;
export const STATE_RECHECK_MS = 300;

const RELEASED_KEYS: Record<string, string> = { Control: 'ctrl', Alt: 'alt', Shift: 'shift' };

/** Returns a detector fed with released keys; it answers the double-tap key on a second release in time. */
export function createDoubleRelease(now: () => number = Date.now): (eventKey: string) => string | null {
  let last: { key: string; at: number } | null = null;
  return (eventKey) => {
    const key = RELEASED_KEYS[eventKey];
    if (!key) {
      last = null;
      return null;
    }
    const at = now();
    const double = last !== null && last.key === key && at - last.at <= DOUBLE_RELEASE_MS;
    last = double ? null : { key, at };
    return double ? key : null;
  };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Starts (or stops) the profile unless the recording state changed by itself meanwhile: then the
 * global shortcut already acted, and toggling again would undo it. True when it toggled.
 */
export async function toggleIfUntouched(profileId: number): Promise<boolean> {
  const before = await invoke('get_recording_state');
  await sleep(STATE_RECHECK_MS);
  const after = await invoke('get_recording_state');
  if (before?.state !== after?.state) return false;
  await invoke('toggle_voice_transcription_for_profile', { profileId });
  return true;
}
