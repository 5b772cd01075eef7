import type { ReactNode } from 'react';

/**
 * A modal dialog's backdrop and box: a click on the backdrop or Escape closes it. `labelledBy` names the
 * element that holds its title.
 */
export function ModalFrame({
  className,
  labelledBy,
  onClose,
  mode,
  children,
}: {
  className: string;
  labelledBy: string;
  onClose: () => void;
  /** Shown as `data-mode` for styles and tests. */
  mode?: string;
  children: ReactNode;
}) {
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className={`dialog ${className}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        data-mode={mode}
        onKeyDown={(e) => e.key === 'Escape' && onClose()}
      >
        {children}
      </div>
    </div>
  );
}
