import { describe, expect, it } from 'vitest';
import { newestInOrder } from './badgeHooks';

const settle = () => new Promise((ok) => setTimeout(ok, 0));

describe('newestInOrder', () => {
  it('sends one value at a time and, of those that waited, only the newest', async () => {
    const sent: number[] = [];
    const pending: Array<() => void> = [];
    const send = newestInOrder((value: number) => {
      sent.push(value);
      return new Promise<void>((ok) => pending.push(ok));
    });
    send(1);
    await settle();
    send(2);
    send(3);
    await settle();
    expect(sent).toEqual([1]);
    pending.shift()!();
    await settle();
    expect(sent).toEqual([1, 3]);
    pending.shift()!();
    await settle();
    send(4);
    await settle();
    expect(sent).toEqual([1, 3, 4]);
  });

  it('goes on after a refused or throwing send', async () => {
    const sent: number[] = [];
    const send = newestInOrder((value: number) => {
      sent.push(value);
      if (value === 1) throw new Error('thrown');
      return Promise.reject(new Error('refused'));
    });
    send(1);
    send(2);
    await settle();
    send(3);
    await settle();
    expect(sent).toEqual([1, 2, 3]);
  });
});
