import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type Handler } from '../test/fakeBridge';
import { DOUBLE_TAP_KEYS } from './triggers';
import { createTriggerMappingsStore, fromWire, toWire, type TriggerMappingsStore } from './triggerMappings';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

/** A settings store behind the fake bridge, so that what one load writes the next one reads. */
function backend(overrides: Record<string, Handler> = {}) {
  const stored = {
    doubleTap: {} as Record<string, unknown>,
    speechmike: {} as Record<string, unknown>,
    initialised: false,
  };
  const fake = installFakeBridge('main', {
    get_double_tap_profile_map: () => stored.doubleTap,
    get_speechmike_profile_map: () => stored.speechmike,
    get_primary_trigger_profile_id: () => null,
    get_dictation_default_initialized: () => stored.initialised,
    set_dictation_default_initialized: () => {
      stored.initialised = true;
      return null;
    },
    backend_get_default_dictation_profile: () => ({ status: 'active', profile: { id: 12, name: 'Dictée' } }),
    set_double_tap_profile_map: ({ mapping }) => {
      stored.doubleTap = mapping as Record<string, unknown>;
      return null;
    },
    set_speechmike_profile_map: ({ mapping }) => {
      stored.speechmike = mapping as Record<string, unknown>;
      return null;
    },
    ...overrides,
  });
  return { fake, stored };
}

async function connected(): Promise<TriggerMappingsStore> {
  const store = createTriggerMappingsStore();
  store.connect();
  await flush();
  return store;
}

describe('profile maps on the wire', () => {
  it.each([
    [
      { ctrl: 7, alt: null, shift: 'x' },
      { ctrl: '7', alt: '', shift: '' },
    ],
    [
      { ctrl: Infinity, alt: 3.5 },
      { ctrl: '', alt: '3.5', shift: '' },
    ],
    [null, { ctrl: '', alt: '', shift: '' }],
    [[7], { ctrl: '', alt: '', shift: '' }],
  ])('reads %j as %j', (wire, texts) => {
    expect(fromWire(wire, DOUBLE_TAP_KEYS)).toEqual(texts);
  });

  it.each([
    [
      { ctrl: '7', alt: '', shift: '0' },
      { ctrl: 7, alt: null, shift: null },
    ],
    [
      { ctrl: ' 12 ', alt: 'abc' },
      { ctrl: 12, alt: null, shift: null },
    ],
  ])('writes %j as %j, every key present', (texts, wire) => {
    expect(toWire(texts, DOUBLE_TAP_KEYS)).toEqual(wire);
  });
});

describe('loading the mappings', () => {
  it('maps Ctrl to an active default profile on first start, and never asks the service again', async () => {
    const { fake, stored } = backend();
    const first = await connected();
    expect(first.get()).toMatchObject({
      loaded: true,
      doubleTapMap: { ctrl: '12', alt: '', shift: '' },
      savedDoubleTapMap: { ctrl: '12' },
    });
    expect(stored.doubleTap).toEqual({ ctrl: 12, alt: null, shift: null });
    expect(stored.initialised).toBe(true);

    stored.doubleTap = {};
    await connected();
    fake.fire('backend_config_updated', { api_key_present: true });
    await flush();
    expect(fake.callsOf('backend_get_default_dictation_profile')).toHaveLength(1);
  });

  it.each([
    ['a profile that is not active', { status: 'set', profile: { id: 12 } }],
    ['no profile', { status: 'active', profile: null }],
  ])('leaves Ctrl empty for %s but marks the initialisation done', async (_name, reply) => {
    const { stored } = backend({ backend_get_default_dictation_profile: () => reply });
    const store = await connected();
    expect(store.get().doubleTapMap.ctrl).toBe('');
    expect(stored.initialised).toBe(true);
  });

  it('gives a stored primary profile id to Ctrl when both maps are empty', async () => {
    const { fake, stored } = backend({ get_primary_trigger_profile_id: () => 5 });
    const store = await connected();
    expect(store.get().doubleTapMap).toEqual({ ctrl: '5', alt: '', shift: '' });
    expect(stored.doubleTap).toEqual({ ctrl: 5, alt: null, shift: null });
    expect(fake.callsOf('backend_get_default_dictation_profile')).toHaveLength(0);
  });

  it('retries through the automatic save when writing the primary id fails', async () => {
    let fail = true;
    const { stored } = backend({
      get_primary_trigger_profile_id: () => 5,
      set_double_tap_profile_map: ({ mapping }) => {
        if (fail) throw 'store busy';
        stored.doubleTap = mapping as Record<string, unknown>;
        return null;
      },
    });
    const store = await connected();
    expect(store.get()).toMatchObject({ doubleTapMap: { ctrl: '5' }, savedDoubleTapMap: { ctrl: '' } });
    fail = false;
    await flush(400);
    expect(stored.doubleTap).toEqual({ ctrl: 5, alt: null, shift: null });
  });

  it('keeps existing mappings and ignores the primary id and the default', async () => {
    const { fake, stored } = backend({ get_primary_trigger_profile_id: () => 5 });
    stored.speechmike = { F2: 9 };
    const store = await connected();
    expect(store.get().speechmikeMap.F2).toBe('9');
    expect(store.get().doubleTapMap.ctrl).toBe('');
    expect(fake.callsOf('set_double_tap_profile_map')).toHaveLength(0);
  });

  it('tries the default again when the configuration changes while both maps stay empty', async () => {
    let signedIn = false;
    const { fake } = backend({
      backend_get_default_dictation_profile: () => {
        if (!signedIn) throw '{"message":"unauthorized","status":401}';
        return { status: 'active', profile: { id: 3 } };
      },
    });
    const store = await connected();
    expect(store.get()).toMatchObject({ loaded: true, doubleTapMap: { ctrl: '' } });
    signedIn = true;
    fake.fire('backend_config_updated', { api_key_present: true });
    await flush();
    expect(store.get().doubleTapMap.ctrl).toBe('3');
    fake.fire('backend_config_updated', { api_key_present: true });
    await flush();
    expect(fake.callsOf('backend_get_default_dictation_profile')).toHaveLength(2);
  });

  it('counts as loaded when reading fails', async () => {
    backend({ get_double_tap_profile_map: () => Promise.reject('lock') });
    const store = await connected();
    expect(store.get().loaded).toBe(true);
  });
});

describe('saving the mappings', () => {
  it('writes both maps once, 400 ms after the last of several changes', async () => {
    const { fake, stored } = backend();
    stored.initialised = true;
    const store = await connected();
    store.setProfile({ kind: 'double_tap', key: 'alt' }, '4');
    await flush(300);
    store.setProfile({ kind: 'speechmike', key: 'REC' }, '6');
    await flush(300);
    store.setProfile({ kind: 'double_tap', key: 'ctrl' }, '2');
    await flush(399);
    expect(fake.callsOf('set_double_tap_profile_map')).toHaveLength(0);
    await flush(1);
    expect(fake.callsOf('set_double_tap_profile_map')).toEqual([{ mapping: { ctrl: 2, alt: 4, shift: null } }]);
    expect(fake.callsOf('set_speechmike_profile_map')).toHaveLength(1);
    expect(stored.speechmike).toMatchObject({ REC: 6, F1: null, INSTR: null });
    expect(store.get()).toMatchObject({ saving: false, saveError: null, savedDoubleTapMap: { ctrl: '2', alt: '4' } });
    expect(store.get().lastSavedAt).not.toBeNull();
  });

  it('stops saving after a failure until the next change', async () => {
    const { fake, stored } = backend({
      set_speechmike_profile_map: () => Promise.reject('unknown command set_speechmike_profile_map'),
    });
    stored.initialised = true;
    const store = await connected();
    store.setProfile({ kind: 'speechmike', key: 'F1' }, '8');
    await flush(400);
    expect(store.get().saveError).toMatchObject({
      messageKey: 'errors.unknown',
      details: 'unknown command set_speechmike_profile_map',
    });
    await flush(5000);
    expect(fake.callsOf('set_speechmike_profile_map')).toHaveLength(1);

    fake.handlers.set_speechmike_profile_map = () => null;
    store.setProfile({ kind: 'speechmike', key: 'F2' }, '8');
    expect(store.get().saveError).toBeNull();
    await flush(400);
    expect(fake.callsOf('set_speechmike_profile_map')).toHaveLength(2);
    expect(store.get().savedSpeechmikeMap).toMatchObject({ F1: '8', F2: '8' });
  });

  it('writes a change made during a save after that save', async () => {
    let release: () => void = () => {};
    const { fake, stored } = backend({
      set_double_tap_profile_map: () => new Promise((resolve) => (release = () => resolve(null))),
    });
    stored.initialised = true;
    const store = await connected();
    store.setProfile({ kind: 'double_tap', key: 'alt' }, '4');
    await flush(400);
    store.setProfile({ kind: 'double_tap', key: 'shift' }, '5');
    await flush(400);
    expect(fake.callsOf('set_double_tap_profile_map')).toHaveLength(1);
    release();
    await flush(400);
    expect(fake.callsOf('set_double_tap_profile_map').at(-1)).toEqual({ mapping: { ctrl: null, alt: 4, shift: 5 } });
  });
});

describe('outside the shell', () => {
  it("keeps the maps in the page's storage and maps nothing by default", async () => {
    window.localStorage.setItem(
      'vellorand_web_trigger_maps_v1',
      JSON.stringify({ double_tap: { alt: 3 }, speechmike: {} }),
    );
    const store = await connected();
    expect(store.get()).toMatchObject({ loaded: true, doubleTapMap: { ctrl: '', alt: '3' } });
    store.setProfile({ kind: 'speechmike', key: 'F4' }, '6');
    await flush(400);
    const stored = JSON.parse(window.localStorage.getItem('vellorand_web_trigger_maps_v1')!);
    expect(stored.double_tap).toEqual({ ctrl: null, alt: 3, shift: null });
    expect(stored.speechmike.F4).toBe(6);
    expect(store.get().saveError).toBeNull();
  });
});
