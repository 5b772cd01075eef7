// A form opened from far down a list (an "Edit" button) may be drawn out of sight: bring it into
// view and put the focus in it, so that the user sees what the button opened.
import { useEffect, useRef, type RefObject } from 'react';

const FIRST_FIELD = 'input:not([type="hidden"]):not([disabled]), textarea:not([disabled]), select:not([disabled])';

/** Each new value of `request` (a counter the opening click increments) reveals the element and focuses its first field. */
export function useReveal<T extends HTMLElement>(request: number): RefObject<T | null> {
  const ref = useRef<T>(null);
  useEffect(() => {
    const element = ref.current;
    if (request === 0 || !element) return;
    element.scrollIntoView?.({ block: 'start' });
    element.querySelector<HTMLElement>(FIRST_FIELD)?.focus({ preventScroll: true });
  }, [request]);
  return ref;
}
