// The one frame of every modal dialog: the focus moves in when it opens, Tab and Shift+Tab stay
// inside, Escape closes it wherever the focus went, and the focus returns to the opener on close.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { cycleFocus, focusableIn } from './focusTrap';

// Open frames, the last on top: only the top one answers the keyboard (a confirmation opened from
// a dialog closes alone on Escape).
const openFrames: object[] = [];

type DataAttributes = { [name: `data-${string}`]: string | undefined };

export function ModalFrame({
  className,
  labelledBy,
  onClose,
  mode,
  closeOnBackdrop = true,
  children,
  ...data
}: {
  className?: string;
  labelledBy: string;
  onClose: () => void;
  /** Shown as `data-mode` for styles and tests. */
  mode?: string;
  /** False for a dialog holding typed work, which a stray click must not throw away. */
  closeOnBackdrop?: boolean;
  children: ReactNode;
} & DataAttributes) {
  const boxRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onCloseRef.current = onClose;
  });
  // Read before the children's own effects may move the focus into the box.
  const [opener] = useState(() => document.activeElement as HTMLElement | null);

  useEffect(() => {
    const self = {};
    openFrames.push(self);
    const box = boxRef.current;
    // The control marked data-autofocus, else the first control, else the box itself.
    if (box && !box.contains(document.activeElement)) {
      const target = box.querySelector<HTMLElement>('[data-autofocus]') ?? focusableIn(box)[0] ?? box;
      target.focus();
    }
    const onKeyDown = (event: KeyboardEvent) => {
      if (openFrames[openFrames.length - 1] !== self || event.defaultPrevented) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        onCloseRef.current();
      } else {
        cycleFocus(event, boxRef.current);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      openFrames.splice(openFrames.indexOf(self), 1);
      if (opener && typeof opener.focus === 'function' && document.contains(opener)) opener.focus();
    };
  }, [opener]);

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => closeOnBackdrop && e.target === e.currentTarget && onCloseRef.current()}
    >
      <div
        ref={boxRef}
        tabIndex={-1}
        className={className ? `dialog ${className}` : 'dialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        data-mode={mode}
        {...data}
      >
        {children}
      </div>
    </div>
  );
}
