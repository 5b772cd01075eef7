import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ConfirmProvider, useConfirm } from './ConfirmDialog';

function Harness({ onApi }: { onApi: (api: ReturnType<typeof useConfirm>) => void }) {
  onApi(useConfirm());
  return <button type="button">opener</button>;
}

function setup() {
  let api!: ReturnType<typeof useConfirm>;
  render(
    <ConfirmProvider>
      <Harness onApi={(a) => (api = a)} />
    </ConfirmProvider>,
  );
  return () => api;
}

describe('confirmation dialog', () => {
  it('focuses cancel, resolves true only for confirm, and gives the focus back', async () => {
    const api = setup();
    const opener = screen.getByRole('button', { name: 'opener' });
    opener.focus();
    let answer!: Promise<boolean>;
    act(() => {
      answer = api().confirm({ title: 'Supprimer ?', confirmLabel: 'Supprimer', danger: true });
    });
    expect(screen.getByRole('button', { name: 'Annuler' })).toHaveFocus();
    expect(screen.getByRole('button', { name: 'Supprimer' })).toHaveClass('danger');
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer' }));
    await expect(answer).resolves.toBe(true);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(opener).toHaveFocus();
  });

  it('answers the cancel value for Escape, the backdrop, and a newer request', async () => {
    const api = setup();
    let first!: Promise<string>;
    act(() => {
      first = api().request({
        title: 'A',
        cancelValue: 'keep',
        actions: [
          { label: 'Keep', value: 'keep' },
          { label: 'Go', value: 'go' },
        ],
      });
    });
    let second!: Promise<boolean>;
    act(() => {
      second = api().confirm({ title: 'B' });
    });
    await expect(first).resolves.toBe('keep');
    expect(screen.getByRole('dialog')).toHaveTextContent('B');
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await expect(second).resolves.toBe(false);

    let third!: Promise<boolean>;
    act(() => {
      third = api().confirm({ title: 'C' });
    });
    fireEvent.mouseDown(document.querySelector('.dialog-backdrop')!);
    await expect(third).resolves.toBe(false);
  });

  it('keeps Tab and Shift+Tab inside the dialog', () => {
    const api = setup();
    act(() => {
      void api().confirm({ title: 'T' });
    });
    const cancel = screen.getByRole('button', { name: 'Annuler' });
    const ok = screen.getByRole('button', { name: 'Valider' });
    fireEvent.keyDown(cancel, { key: 'Tab' });
    expect(ok).toHaveFocus();
    fireEvent.keyDown(ok, { key: 'Tab' });
    expect(cancel).toHaveFocus();
    fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(ok).toHaveFocus();
  });
});
