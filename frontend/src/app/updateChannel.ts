// The update channel as the settings store holds it. Apart from the update decisions (updates.ts), so
// that the badge, which follows the channel, never loads the version comparison and its library.

export type UpdateChannel = 'stable' | 'beta';

export function readChannel(value: unknown): UpdateChannel {
  return typeof value === 'string' && value.trim().toLowerCase() === 'beta' ? 'beta' : 'stable';
}
