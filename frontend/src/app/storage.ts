// The values the page keeps in its own local storage.
import type { RuntimeStoragePaths } from '../ipc';

export const STORAGE_KEYS = {
  localeOverride: 'vellorand_locale_override_v1',
  remoteDictationEnabled: 'vellorand.remoteDictation.listenerEnabled',
  backendInstances: 'vellorand.backendInstances.v1',
  setupAssistantPrefix: 'vellorand_setup_assistant_v1',
  releaseNotesDismissedVersion: 'vellorand_release_notes_dismissed_version_v1',
  releaseNotesLastCheck: 'vellorand_release_notes_last_check_v1',
  feedbackRateLimit: 'vellorand_feedback_rate_limit_v1',
  contentFeedPrefix: 'vellorand_content_feed_v',
  contentArticlePrefix: 'vellorand_content_article_v',
  contentReadPrefix: 'vellorand_content_read_v',
  contentNewSeenPrefix: 'vellorand_content_new_seen_v',
  webBackendConfig: 'vellorand_web_backend_config_v1',
  webTriggerMaps: 'vellorand_web_trigger_maps_v1',
  webDictationDefaultInitialized: 'vellorand_web_dictation_default_initialized_v1',
} as const;

/** 32-bit FNV-1a over the UTF-16 code units of the text, as eight lower-case hex digits. */
export function fnv1a32Hex(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

/** Each storage profile keeps its own setup-assistant record. */
export function setupAssistantKey(paths: Pick<RuntimeStoragePaths, 'store_path' | 'api_key_target'> | null): string {
  const source = paths?.store_path || paths?.api_key_target || 'default';
  return `${STORAGE_KEYS.setupAssistantPrefix}:${fnv1a32Hex(source)}`;
}

export function readJson<T>(key: string): T | null {
  try {
    const text = window.localStorage.getItem(key);
    return text === null ? null : (JSON.parse(text) as T);
  } catch {
    return null;
  }
}

export function writeJson(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    /* storage full or disabled: the value lasts for this page only */
  }
}
