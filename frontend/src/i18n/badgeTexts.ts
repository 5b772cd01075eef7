// The texts the badge window shows: whole namespaces (ending in ".") and single keys. The badge
// fetches only these, a few kilobytes, instead of a whole dictionary; a test checks that every key
// the badge's code names is here.
export const BADGE_TEXTS: readonly string[] = [
  'badge.',
  'errors.',
  'about.retry',
  'content.notifications',
  'history.details',
  'home.result.dismiss',
  'nav.advanced',
  'nav.content',
  'nav.history',
  'transcribe.copyDetails',
  'transcribe.errorNoFileInternal',
  'transcribe.requestId',
];

export function isBadgeText(key: string): boolean {
  return BADGE_TEXTS.some((entry) => (entry.endsWith('.') ? key.startsWith(entry) : key === entry));
}
