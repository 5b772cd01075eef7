import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CommandError,
  NOT_IN_SHELL_ERROR,
  emitToAll,
  invoke,
  isInShell,
  listen,
  windowLabel,
  type ShellBridge,
} from '.';
import { installFakeBridge } from '../test/fakeBridge';

describe('IPC module', () => {
  it('outside the shell refuses commands and listens to nothing', async () => {
    expect(isInShell()).toBe(false);
    expect(windowLabel()).toBe('main');
    await expect(invoke('get_speechmike_status')).rejects.toMatchObject({ raw: NOT_IN_SHELL_ERROR });
    await expect(emitToAll('tray_navigate', 'home')).rejects.toBeInstanceOf(CommandError);
    const unlisten = listen('recording_state', () => {});
    expect(() => unlisten()).not.toThrow();
  });

  it('passes arguments and results through the bridge and wraps refusals', async () => {
    const fake = installFakeBridge('badge', {
      set_badge_visible: (args) => ({ echoed: args }),
      set_ui_locale: () => {
        throw 'store write failed';
      },
    });
    expect(isInShell()).toBe(true);
    expect(windowLabel()).toBe('badge');
    await expect(invoke('set_badge_visible', { visible: true })).resolves.toEqual({ echoed: { visible: true } });
    const failure = await invoke('set_ui_locale', { locale: 'fr' }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandError);
    expect(failure).toMatchObject({
      command: 'set_ui_locale',
      raw: 'store write failed',
      message: 'store write failed',
    });
    expect(fake.callsOf('set_badge_visible')).toEqual([{ visible: true }]);
  });
});

// --- the page side of the shell's loopback bridge (public/__vellorand/bridge.js) ---------------
const bridgeSource = readFileSync(join(__dirname, '../../public/__vellorand/bridge.js'), 'utf8');

class FakeEventSource {
  static instances: FakeEventSource[] = [];
  onmessage: ((m: { data: string }) => void) | null = null;
  constructor(public url: string) {
    FakeEventSource.instances.push(this);
  }
  deliver(data: unknown) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
}

function loadBridge(url: string): ShellBridge | undefined {
  window.history.replaceState(null, '', url);
  new Function(bridgeSource)();
  return window.__VELLORAND_BRIDGE__;
}

describe('shell bridge script', () => {
  const fetchMock = vi.fn();
  beforeEach(() => {
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
    vi.stubGlobal('fetch', fetchMock);
    fetchMock.mockReset();
    window.sessionStorage.clear();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    window.history.replaceState(null, '', '/');
  });

  const reply = (status: number, body: string) => Promise.resolve(new Response(body, { status }));

  it('stays away from a page opened without a token', () => {
    expect(loadBridge('/?window=main')).toBeUndefined();
  });

  it('takes the label and token from the address and hides the token', async () => {
    const bridge = loadBridge('/?window=badge#token=s3cret');
    expect(bridge?.label).toBe('badge');
    expect(window.location.hash).toBe('');
    expect(window.location.search).toBe('?window=badge');

    fetchMock.mockReturnValueOnce(reply(200, '{"ok":{"a":1}}'));
    await expect(bridge!.invoke('get_thing', { x: 1 })).resolves.toEqual({ a: 1 });
    const [path, init] = fetchMock.mock.calls[0];
    expect(path).toBe('/ipc/invoke');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Vellorand-Token']).toBe('s3cret');
    expect(JSON.parse(init.body)).toEqual({ cmd: 'get_thing', args: { x: 1 }, window: 'badge' });
  });

  it('keeps the token for a reload of the same window', () => {
    loadBridge('/?window=main#token=t1');
    delete window.__VELLORAND_BRIDGE__;
    expect(loadBridge('/?window=main')?.label).toBe('main');
  });

  it.each([
    ['an error reply', 200, '{"err":"invalid args `x` for command `y`"}', 'invalid args `x` for command `y`'],
    ['an HTTP failure', 403, 'forbidden: bad token', 'forbidden: bad token'],
    ['a malformed reply', 200, 'not json', 'malformed IPC reply: not json'],
  ])('rejects %s', async (_name, status, body, expected) => {
    const bridge = loadBridge('/?window=main#token=t');
    fetchMock.mockReturnValueOnce(reply(status, body));
    await expect(bridge!.invoke('cmd', {})).rejects.toBe(expected);
  });

  it('delivers events from one event stream and sends emits to all windows', async () => {
    const bridge = loadBridge('/?window=main#token=t%2B1');
    const a = vi.fn();
    const b = vi.fn();
    const stopA = bridge!.listen('recording_state', a);
    bridge!.listen('recording_state', b);
    bridge!.listen('other', vi.fn());
    expect(FakeEventSource.instances).toHaveLength(1);
    expect(FakeEventSource.instances[0].url).toBe('/ipc/events?window=main&token=t%2B1');

    const source = FakeEventSource.instances[0];
    source.deliver({ event: 'recording_state', payload: { state: 'recording' } });
    stopA();
    source.deliver({ event: 'recording_state', payload: { state: 'idle' } });
    source.deliver('garbage');
    expect(a.mock.calls).toEqual([[{ state: 'recording' }]]);
    expect(b.mock.calls).toEqual([[{ state: 'recording' }], [{ state: 'idle' }]]);

    fetchMock.mockReturnValueOnce(reply(200, ''));
    await bridge!.emit('tray_navigate', 'history');
    const [path, init] = fetchMock.mock.calls[0];
    expect(path).toBe('/ipc/emit');
    expect(init.headers['X-Vellorand-Token']).toBe('t+1');
    expect(JSON.parse(init.body)).toEqual({ event: 'tray_navigate', payload: 'history' });
  });
});

// --- the same script inside WebView2: web messages instead of the loopback bridge ----------------
class FakeWebView {
  posted: unknown[] = [];
  handed: { message: unknown; objects: unknown }[] = [];
  private listeners: ((m: { data: unknown }) => void)[] = [];
  addEventListener(type: string, listener: (m: { data: unknown }) => void) {
    if (type === 'message') this.listeners.push(listener);
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  postMessageWithAdditionalObjects(message: unknown, objects: unknown) {
    this.handed.push({ message, objects });
  }
  fromHost(data: unknown) {
    this.listeners.forEach((l) => l({ data }));
  }
}

describe('shell bridge script inside WebView2', () => {
  let webview: FakeWebView;
  const fetchMock = vi.fn();
  beforeEach(() => {
    webview = new FakeWebView();
    vi.stubGlobal('chrome', { webview });
    vi.stubGlobal('fetch', fetchMock);
    fetchMock.mockReset();
  });
  afterEach(() => {
    delete window.__VELLORAND_BRIDGE__;
    vi.unstubAllGlobals();
    window.history.replaceState(null, '', '/');
  });

  it('calls by web message and matches each reply to its call, whatever the order', async () => {
    const bridge = loadBridge('/?window=badge');
    expect(bridge?.label).toBe('badge');
    const first = bridge!.invoke('get_recording_state', {});
    const second = bridge!.invoke('set_ui_locale', { locale: 'de' });
    expect(webview.posted).toEqual([
      { type: 'invoke', id: 1, command: 'get_recording_state', args: {} },
      { type: 'invoke', id: 2, command: 'set_ui_locale', args: { locale: 'de' } },
    ]);
    webview.fromHost({ type: 'reply', id: 2, err: 'store write failed' });
    webview.fromHost({ type: 'reply', id: 1, ok: { state: 'idle' } });
    webview.fromHost({ type: 'reply', id: 1, ok: 'a second reply is ignored' });
    await expect(first).resolves.toEqual({ state: 'idle' });
    await expect(second).rejects.toBe('store write failed');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('takes a refusal as the answer, and gives up on a call only while the program says nothing', async () => {
    vi.useFakeTimers();
    try {
      const bridge = loadBridge('/?window=main');
      const settled = (promise: Promise<unknown>) => {
        const outcome: { value?: unknown; error?: unknown } = {};
        promise.then(
          (value) => (outcome.value = value),
          (error: unknown) => (outcome.error = error),
        );
        return outcome;
      };
      // Refused by the host (its arguments are no object, say): the refusal answers the call.
      const refused = bridge!.invoke('set_ui_locale', {});
      webview.fromHost({ type: 'reply', id: 1, err: 'invalid call: `args` is not an object' });
      await expect(refused).rejects.toBe('invalid call: `args` is not an object');

      // Taken: it may run as long as its command does, and nothing else gives it up.
      const taken = bridge!.invoke('inject_text', { text: 'un' });
      webview.fromHost({ type: 'taken', id: 2 });
      // Posted while the host is busy: not taken yet, but the host is heard from (an event, another
      // call's answer), so its deadline starts again each time.
      const queued = settled(bridge!.invoke('cache_foreground_window', {}));
      await vi.advanceTimersByTimeAsync(4000);
      webview.fromHost({ type: 'event', event: 'recording_state', payload: { state: 'idle' } });
      await vi.advanceTimersByTimeAsync(4000);
      webview.fromHost('not an object, still the host');
      await vi.advanceTimersByTimeAsync(4999);
      expect(queued).toEqual({});
      webview.fromHost({ type: 'taken', id: 3 });
      await vi.advanceTimersByTimeAsync(600_000);
      expect(queued).toEqual({});
      webview.fromHost({ type: 'reply', id: 3, ok: null });
      webview.fromHost({ type: 'reply', id: 3, ok: 'a second answer is ignored' });
      await vi.advanceTimersByTimeAsync(0);
      expect(queued).toEqual({ value: null });

      // Never taken, and the host silent for the whole deadline: given up, as the loopback bridge gives
      // up on a request it did not read.
      const lost = settled(bridge!.invoke('get_recording_state', {}));
      await vi.advanceTimersByTimeAsync(4999);
      expect(lost).toEqual({});
      await vi.advanceTimersByTimeAsync(1);
      expect(lost).toEqual({ error: 'the program did not take the call get_recording_state within 5 s' });
      webview.fromHost({ type: 'reply', id: 4, ok: { state: 'idle' } });
      await vi.advanceTimersByTimeAsync(0);
      expect(lost).toEqual({ error: 'the program did not take the call get_recording_state within 5 s' });

      webview.fromHost({ type: 'reply', id: 2, err: 'injection busy' });
      await expect(taken).rejects.toBe('injection busy');
    } finally {
      vi.useRealTimers();
    }
  });

  it('delivers events, sends emits and hands dropped files to the host', async () => {
    const bridge = loadBridge('/?window=main');
    const handler = vi.fn();
    const stop = bridge!.listen('drag_drop', handler);
    webview.fromHost({ type: 'event', event: 'drag_drop', payload: { paths: ['C:\\a.wav'] } });
    webview.fromHost('not an object');
    stop();
    webview.fromHost({ type: 'event', event: 'drag_drop', payload: { paths: ['C:\\b.wav'] } });
    expect(handler.mock.calls).toEqual([[{ paths: ['C:\\a.wav'] }]]);

    await bridge!.emit('request_transcription', { path: 'C:\\a.wav' });
    expect(webview.posted).toEqual([{ type: 'emit', event: 'request_transcription', payload: { path: 'C:\\a.wav' } }]);

    const files = [new File(['x'], 'a.wav')];
    const drop = new Event('drop', { cancelable: true }) as Event & { dataTransfer: unknown };
    drop.dataTransfer = { files, types: ['Files'] };
    window.dispatchEvent(drop);
    expect(webview.handed).toEqual([{ message: { type: 'drop' }, objects: files }]);
    expect(drop.defaultPrevented).toBe(true);
  });
});
