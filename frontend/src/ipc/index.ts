// The one way the page talks to the back-end: named commands, events, and the window label.
// Components use these functions (or the hooks built on them), never the transport.
import type {
  CommandArgs,
  CommandName,
  CommandReply,
  EventName,
  Events,
  ShellCommandName,
  ShellCommands,
} from './contract';

export type * from './contract';

export interface ShellBridge {
  label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  emit(event: string, payload?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __VELLORAND_BRIDGE__?: ShellBridge;
  }
}

export const NOT_IN_SHELL_ERROR = 'Vellorand is not running inside the desktop shell';
const SHELL_UA_MARK = 'vellorand';
const SHELL_PROTOCOL_HOST = 'vellorand.localhost';

/** A rejected command; `raw` is what the back-end sent (usually the error string). */
export class CommandError extends Error {
  readonly command: string;
  readonly raw: unknown;
  constructor(command: string, raw: unknown) {
    super(typeof raw === 'string' ? raw : safeJson(raw));
    this.name = 'CommandError';
    this.command = command;
    this.raw = raw;
  }
}

function safeJson(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

function bridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELLORAND_BRIDGE__;
}

export function isInShell(): boolean {
  if (bridge()) return true;
  if (typeof navigator !== 'undefined' && navigator.userAgent.toLowerCase().includes(SHELL_UA_MARK)) {
    return true;
  }
  return typeof location !== 'undefined' && location.hostname.toLowerCase() === SHELL_PROTOCOL_HOST;
}

/** The label of this window: "main" or "badge" in the shell, always "main" outside. */
export function windowLabel(): string {
  if (!isInShell()) return 'main';
  const fromBridge = bridge()?.label;
  if (fromBridge) return fromBridge;
  return new URLSearchParams(location.search).get('window') || 'main';
}

type InvokeArgs<C extends CommandName> = CommandArgs<C> extends void ? [] : [CommandArgs<C>];

export async function invoke<C extends CommandName>(command: C, ...args: InvokeArgs<C>): Promise<CommandReply<C>> {
  const b = bridge();
  if (!b) throw new CommandError(command, NOT_IN_SHELL_ERROR);
  try {
    return (await b.invoke(command, (args[0] ?? {}) as Record<string, unknown>)) as CommandReply<C>;
  } catch (raw) {
    throw raw instanceof CommandError ? raw : new CommandError(command, raw);
  }
}

/** Calls one of the shell's own commands; most are refused to the page, which then falls back. */
export async function invokeShell<C extends ShellCommandName>(
  command: C,
  args: ShellCommands[C]['args'],
): Promise<ShellCommands[C]['reply']> {
  const b = bridge();
  if (!b) throw new CommandError(command, NOT_IN_SHELL_ERROR);
  try {
    return (await b.invoke(command, args as unknown as Record<string, unknown>)) as ShellCommands[C]['reply'];
  } catch (raw) {
    throw new CommandError(command, raw);
  }
}

/** Subscribes to a back-end event; returns the unsubscribe function (a no-op outside the shell). */
export function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, (payload) => handler(payload as Events[E]));
}

/** Sends an event to every window, this one included. */
export async function emitToAll<E extends EventName>(event: E, payload: Events[E]): Promise<void> {
  const b = bridge();
  if (!b) throw new CommandError(`emit:${event}`, NOT_IN_SHELL_ERROR);
  try {
    await b.emit(event, payload);
  } catch (raw) {
    throw new CommandError(`emit:${event}`, raw);
  }
}
