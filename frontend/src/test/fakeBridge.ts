import { act } from '@testing-library/react';
import type { ShellBridge } from '../ipc';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  emitted: { event: string; payload: unknown }[];
  handlers: Record<string, Handler>;
  /** Delivers an event from the back-end to this window's listeners. */
  fire(event: string, payload: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
  listenerCount(event: string): number;
}

/** Installs a bridge that answers commands from `handlers`; an unknown command is refused. */
export function installFakeBridge(label: string, handlers: Record<string, Handler> = {}): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeBridge = {
    calls: [],
    emitted: [],
    handlers,
    fire(event, payload) {
      act(() => {
        for (const l of Array.from(listeners.get(event) ?? [])) l(payload);
      });
    },
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  const bridge: ShellBridge = {
    label,
    async invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args });
      const handler = fake.handlers[cmd];
      if (!handler) throw `unknown command ${cmd}`;
      return handler(args);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (p: unknown) => handler(p);
      set.add(entry);
      return () => set.delete(entry);
    },
    async emit(event, payload) {
      fake.emitted.push({ event, payload });
      for (const l of Array.from(listeners.get(event) ?? [])) l(payload);
    },
  };
  window.__VELLORAND_BRIDGE__ = bridge;
  return fake;
}
