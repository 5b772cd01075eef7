import { useEffect, useEffectEvent } from 'react';
import { invoke, listen, type EventName, type Events } from '../ipc';
import { currentLanguage, subscribeLanguage } from '../i18n';

/** Listens to a back-end event for the lifetime of the component; the handler may change freely. */
export function useBackendEvent<E extends EventName>(event: E, handler: (payload: Events[E]) => void): void {
  const onEvent = useEffectEvent(handler);
  useEffect(() => listen(event, (payload) => onEvent(payload)), [event]);
}

/** Keeps the document's language and the back-end's locale in step with the interface language. */
export function syncLanguageWithBackend(): () => void {
  const apply = () => {
    const lang = currentLanguage();
    document.documentElement.lang = lang;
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
