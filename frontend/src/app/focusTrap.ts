// Keeps Tab and Shift+Tab inside a modal dialog.

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

/** The controls of the box that Tab reaches, in order; controls of a disabled fieldset are left out. */
export function focusableIn(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('fieldset[disabled]'));
}

interface TabKey {
  key: string;
  shiftKey: boolean;
  preventDefault(): void;
}

/**
 * Moves the focus to the next (or previous) control of the box, wrapping around; a focus outside the
 * box comes back to its first (or last) control. True when it moved the focus.
 */
export function cycleFocus(event: TabKey, box: HTMLElement | null): boolean {
  if (event.key !== 'Tab' || !box) return false;
  const focusable = focusableIn(box);
  if (focusable.length === 0) return false;
  const n = focusable.length;
  const index = focusable.indexOf(document.activeElement as HTMLElement);
  let next: HTMLElement;
  if (index < 0) next = event.shiftKey ? focusable[n - 1] : focusable[0];
  else next = focusable[(index + (event.shiftKey ? n - 1 : 1)) % n];
  event.preventDefault();
  next.focus();
  return true;
}
