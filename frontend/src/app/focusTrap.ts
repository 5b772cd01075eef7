// Keeps Tab and Shift+Tab inside a modal dialog.
import type { KeyboardEvent } from 'react';

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/** Moves the focus to the next (or previous) control of the box, wrapping around; true when it did. */
export function cycleFocus(event: KeyboardEvent, box: HTMLElement | null): boolean {
  if (event.key !== 'Tab' || !box) return false;
  const focusable = focusableIn(box);
  if (focusable.length === 0) return false;
  const index = focusable.indexOf(document.activeElement as HTMLElement);
  const next = event.shiftKey ? focusable[(index - 1 + focusable.length) % focusable.length] : focusable[(index + 1) % focusable.length];
  event.preventDefault();
  next.focus();
  return true;
}
