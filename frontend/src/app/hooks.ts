import { useEffect, useEffectEvent, useLayoutEffect, useRef } from 'react';
import { invoke, listen, type EventName, type Events } from '../ipc';
import { currentLanguage, subscribeLanguage } from '../i18n';
import { rememberPageLanguage } from '../i18n/languageChoice';

/** Listens to a back-end event for the lifetime of the component; the handler may change freely. */
export function useBackendEvent<E extends EventName>(event: E, handler: (payload: Events[E]) => void): void {
  const onEvent = useEffectEvent(handler);
  useEffect(() => listen(event, (payload) => onEvent(payload)), [event]);
}

/**
 * The value of the last committed render, for callbacks that run later (timers, replies, event
 * handlers) and must not be recreated when it changes. Written after commit, never during render.
 */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

/**
 * Keeps the document's language, the program's locale and the language of its next documents in step
 * with the interface language.
 */
export function syncLanguageWithBackend(): () => void {
  const apply = () => {
    const lang = currentLanguage();
    document.documentElement.lang = lang;
    rememberPageLanguage(lang);
    invoke('set_ui_locale', { locale: lang }).catch(() => {});
  };
  apply();
  let last = currentLanguage();
  return subscribeLanguage(() => {
    if (currentLanguage() === last) return;
    last = currentLanguage();
    apply();
  });
}
