import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { ModalFrame } from './ModalFrame';

export interface DialogAction<V> {
  label: string;
  value: V;
  danger?: boolean;
}

export interface DialogRequest<V> {
  title: string;
  body?: ReactNode;
  actions: DialogAction<V>[];
  cancelValue: V;
}

interface ConfirmApi {
  request<V>(request: DialogRequest<V>): Promise<V>;
  confirm(options: { title: string; body?: ReactNode; confirmLabel?: string; danger?: boolean }): Promise<boolean>;
}

interface OpenDialog {
  id: number;
  request: DialogRequest<unknown>;
  resolve: (value: unknown) => void;
}

const ConfirmContext = createContext<ConfirmApi | null>(null);

export function useConfirm(): ConfirmApi {
  const api = useContext(ConfirmContext);
  if (!api) throw new Error('useConfirm outside ConfirmProvider');
  return api;
}

export function ConfirmProvider({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  const [open, setOpen] = useState<OpenDialog | null>(null);
  const openRef = useRef<OpenDialog | null>(null);
  const nextId = useRef(0);

  const close = useCallback((value: unknown) => {
    const current = openRef.current;
    if (!current) return;
    openRef.current = null;
    setOpen(null);
    current.resolve(value);
  }, []);

  const request = useCallback(<V,>(req: DialogRequest<V>): Promise<V> => {
    // One modal at a time: a new request answers the open one with its cancel value.
    const previous = openRef.current;
    if (previous) previous.resolve(previous.request.cancelValue);
    return new Promise<V>((resolve) => {
      nextId.current += 1;
      const next: OpenDialog = {
        id: nextId.current,
        request: req as DialogRequest<unknown>,
        resolve: resolve as (v: unknown) => void,
      };
      openRef.current = next;
      setOpen(next);
    });
  }, []);

  const confirm = useCallback<ConfirmApi['confirm']>(
    ({ title, body, confirmLabel, danger }) =>
      request<boolean>({
        title,
        body,
        cancelValue: false,
        actions: [
          { label: t('instructions.cancel'), value: false },
          { label: confirmLabel ?? t('account.loginWizardValidate'), value: true, danger },
        ],
      }),
    [request, t],
  );

  return (
    <ConfirmContext.Provider value={{ request, confirm }}>
      {children}
      {open && <DialogView key={open.id} dialog={open} onClose={close} />}
    </ConfirmContext.Provider>
  );
}

function DialogView({ dialog, onClose }: { dialog: OpenDialog; onClose: (value: unknown) => void }) {
  const { request } = dialog;
  return (
    <ModalFrame labelledBy="confirm-title" onClose={() => onClose(request.cancelValue)}>
      <h2 id="confirm-title">{request.title}</h2>
      {request.body !== undefined && <div className="dialog-body">{request.body}</div>}
      <div className="dialog-actions">
        {request.actions.map((action, i) => (
          <button
            key={i}
            type="button"
            data-autofocus={Object.is(action.value, request.cancelValue) ? '' : undefined}
            className={action.danger ? 'danger' : undefined}
            onClick={() => onClose(action.value)}
          >
            {action.label}
          </button>
        ))}
      </div>
    </ModalFrame>
  );
}
