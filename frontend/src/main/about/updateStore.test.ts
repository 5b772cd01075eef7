import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdaterMetadata } from '../../ipc';
import { STORAGE_KEYS } from '../../app/storage';
import { installFakeBridge, type Handler } from '../../test/fakeBridge';
import { flush } from '../../test/views';
import { createUpdateStore, installInBanner, noticeOf } from './updateStore';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const HOUR = 3_600_000;
const meta = (version: string, channel = 'stable'): UpdaterMetadata => ({
  channel,
  allowDowngrades: true,
  currentVersion: '0.2.67',
  version,
  date: null,
  body: null,
  rawJson: {},
});

const NOTES: Record<string, string> = {
  'https://rel.test/vellorand/release-notes/index.fr.json': JSON.stringify([
    { version: '0.2.71', path: '0.2.71.md' },
    { version: '0.2.70', path: '0.2.70.md' },
  ]),
  'https://rel.test/vellorand/release-notes/0.2.71.md': 'seventy-one',
  'https://rel.test/vellorand/release-notes/0.2.70.md': 'seventy',
};

let stores: (() => void)[] = [];
afterEach(() => {
  for (const off of stores) off();
  stores = [];
});

async function start(handlers: Record<string, Handler> = {}) {
  const fake = installFakeBridge('main', {
    'plugin:app|version': () => '0.2.67',
    is_packaged_app: () => false,
    get_update_settings: () => ({ channel: 'stable' }),
    set_update_settings: (args) => args.settings,
    updater_check_channel: () => null,
    'plugin:window|show': () => {
      throw 'not allowed';
    },
    ...handlers,
  });
  const store = createUpdateStore({
    releaseHost: 'https://rel.test',
    fetchText: async (url) => {
      if (!(url in NOTES)) throw new Error(`404 ${url}`);
      return NOTES[url];
    },
  });
  stores.push(store.connect());
  await flush();
  return { fake, store };
}

const focus = () => act(() => void window.dispatchEvent(new Event('focus')));

describe('update store', () => {
  it('never checks a packaged installation', async () => {
    const { fake, store } = await start({ is_packaged_app: () => true });
    focus();
    await flush(3 * HOUR);
    await store.check(true);
    expect(fake.callsOf('updater_check_channel')).toEqual([]);
    expect(store.get().packaged).toBe(true);
  });

  it('checks at start, then no more than every two hours, and at once on a channel change', async () => {
    const { fake } = await start();
    expect(fake.callsOf('updater_check_channel')).toEqual([{ channel: 'stable', allowDowngrades: true }]);
    focus();
    await flush(HOUR);
    focus();
    document.dispatchEvent(new Event('visibilitychange'));
    await flush();
    expect(fake.callsOf('updater_check_channel')).toHaveLength(1);
    await flush(HOUR);
    expect(fake.callsOf('updater_check_channel')).toHaveLength(2);
    expect(window.localStorage.getItem(STORAGE_KEYS.releaseNotesLastCheck)).toBe(String(Date.now()));
    fake.fire('update_settings_updated', { channel: ' BETA ' });
    await flush();
    expect(fake.callsOf('updater_check_channel').at(-1)).toEqual({ channel: 'beta', allowDowngrades: true });
  });

  it('offers the older stable release when a beta build switches to stable', async () => {
    const { fake, store } = await start({
      'plugin:app|version': () => '0.3.0-beta.2',
      get_update_settings: () => ({ channel: 'beta' }),
      updater_check_channel: (args) => (args.channel === 'stable' ? meta('0.2.67') : null),
    });
    expect(store.get().status).toBe('up-to-date');
    await act(() => store.setChannel('stable'));
    expect(fake.callsOf('set_update_settings')).toEqual([{ settings: { channel: 'stable' } }]);
    expect(fake.emitted).toContainEqual({ event: 'update_settings_updated', payload: { channel: 'stable' } });
    expect(store.get()).toMatchObject({ channel: 'stable', status: 'available', info: { version: '0.2.67' } });
    // An older release has no new notes: no notice.
    expect(noticeOf(store.get()).wanted).toBe(false);
  });

  it('follows the download events and ends the subscription whatever the outcome', async () => {
    let finish!: (ok: boolean) => void;
    const { fake, store } = await start({
      updater_check_channel: () => meta('0.2.71'),
      updater_install_channel: () =>
        new Promise((resolve, reject) => {
          finish = (ok) =>
            ok
              ? resolve(null)
              : reject('Failed to install update: `Download request failed with status: 404 Not Found`');
        }),
    });
    let installing: Promise<void> = Promise.resolve();
    act(() => void (installing = store.install('about')));
    expect(store.get()).toMatchObject({ status: 'downloading', progress: { received: 0, total: null } });
    fake.fire('updater_download_event', { event: 'Started', data: { contentLength: 2048 } });
    fake.fire('updater_download_event', { event: 'Progress', data: { chunkLength: 1024 } });
    fake.fire('updater_download_event', { event: 'Progress', data: { chunkLength: 512 } });
    expect(store.get().progress).toEqual({ received: 1536, total: 2048 });
    fake.fire('updater_download_event', { event: 'Finished' });
    expect(store.get().status).toBe('installing');
    finish(false);
    await act(() => installing);
    expect(store.get()).toMatchObject({
      status: 'error',
      error: { details: expect.stringContaining('404 Not Found') },
    });
    expect(fake.listenerCount('updater_download_event')).toBe(0);

    // The retry is a forced check, which finds the update again.
    await act(() => store.check(true));
    expect(store.get().status).toBe('available');
    act(() => void (installing = store.install('about')));
    finish(true);
    await act(() => installing);
    expect(store.get().status).toBe('installing');
    expect(fake.listenerCount('updater_download_event')).toBe(0);
  });

  it('keeps an installation where it was started until a check runs or the banner puts it away', async () => {
    let checkFails = false;
    const { store } = await start({
      updater_check_channel: () => {
        if (checkFails) throw 'Failed to check updates: offline';
        return meta('0.2.71');
      },
      updater_install_channel: () => Promise.reject('Failed to install update: bad signature'),
    });
    await act(() => store.install('about'));
    expect(installInBanner(store.get())).toBe(false);
    await act(() => store.check(true));
    await act(() => store.install('notes'));
    expect(store.get()).toMatchObject({ status: 'error', installFrom: 'notes' });
    expect(installInBanner(store.get())).toBe(true);
    act(() => store.forgetInstall());
    expect(installInBanner(store.get())).toBe(false);

    await act(() => store.check(true));
    await act(() => store.install('banner'));
    // A later failed check is About's to tell, not the banner's.
    checkFails = true;
    await act(() => store.check(true));
    expect(store.get()).toMatchObject({ status: 'error', installFrom: null });
    expect(installInBanner(store.get())).toBe(false);
  });

  it('opens the notes once for an update found by the first check, then shows the banner', async () => {
    const { store } = await start({ updater_check_channel: () => meta('0.2.71') });
    expect(store.get().window).toBe('updates');
    expect(noticeOf(store.get()).fresh.map((n) => n.body)).toEqual(['seventy-one', 'seventy']);
    expect(noticeOf(store.get()).banner).toBe(false);
    act(() => store.closeNotes());
    expect(noticeOf(store.get()).banner).toBe(true);
    act(() => store.dismiss());
    expect(noticeOf(store.get()).banner).toBe(false);
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEYS.releaseNotesDismissedVersion)!)).toBe('0.2.71');
  });

  it.each([
    ['0.2.70', '0.2.70', false],
    ['0.2.70', '0.2.71', true],
  ])('a dismissed %s shows the banner for %s: %s', async (dismissed, found, shown) => {
    window.localStorage.setItem(STORAGE_KEYS.releaseNotesDismissedVersion, JSON.stringify(dismissed));
    let version: string | null = null;
    const { store } = await start({ updater_check_channel: () => (version ? meta(version) : null) });
    // Found by a later check, so the banner rather than the window.
    version = found;
    await act(() => store.check(true));
    await flush();
    expect(store.get().window).toBeNull();
    expect(noticeOf(store.get()).banner).toBe(shown);
  });

  it('reports a failed check and keeps the rest of the state', async () => {
    const { store } = await start({
      updater_check_channel: () => {
        throw 'Failed to check updates: Could not fetch a valid release JSON from the remote';
      },
    });
    expect(store.get()).toMatchObject({ status: 'error', currentVersion: '0.2.67', channel: 'stable' });
    // Whatever its cause, it reads as a failed check, its own words kept for the details.
    expect(store.get().error).toMatchObject({
      messageKey: 'about.updateCheckFailed',
      message: null,
      details: expect.stringContaining('Could not fetch'),
    });
  });
});
