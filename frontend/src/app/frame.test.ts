import { describe, expect, it } from 'vitest';
import { credentialKind } from './backendConfig';
import { createRecordingStateStore } from './recordingState';
import { fnv1a32Hex, setupAssistantKey } from './storage';
import { brokenMappings, primaryTrigger, type TriggerMaps } from './triggers';
import { installFakeBridge } from '../test/fakeBridge';

describe('setup-assistant record key', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
  ])('FNV-1a of %j is %s', (text, hash) => {
    expect(fnv1a32Hex(text)).toBe(hash);
  });

  it('hashes UTF-16 code units, not bytes', () => {
    // "é" is one code unit (0xE9); as UTF-8 it would be two bytes and another hash.
    expect(fnv1a32Hex('é')).toBe(fnv1a32Hex(String.fromCharCode(0xe9)));
    expect(fnv1a32Hex('é')).not.toBe(fnv1a32Hex('\u00c3\u00a9'));
  });

  it.each([
    ['the store path', { store_path: 'C:\\p\\settings.json', api_key_target: 'T' }, 'C:\\p\\settings.json'],
    ['the credential target when the path is empty', { store_path: '', api_key_target: 'T' }, 'T'],
    ['"default" when both are empty', { store_path: null, api_key_target: '' }, 'default'],
    ['"default" without paths', null, 'default'],
  ])('uses %s', (_name, paths, source) => {
    expect(setupAssistantKey(paths)).toBe(`vellorand_setup_assistant_v1:${fnv1a32Hex(source)}`);
  });
});

it.each([
  ['', 'none'],
  ['   ', 'none'],
  [null, 'none'],
  [' vello_abc ', 'device-token'],
  ['sk-legacy', 'legacy-key'],
])('credential %j is %s', (key, kind) => {
  expect(credentialKind(key)).toBe(kind);
});

describe('primary shortcut', () => {
  const maps = (double_tap: TriggerMaps['double_tap'], speechmike: TriggerMaps['speechmike'] = {}) => ({
    double_tap,
    speechmike,
  });
  it.each([
    ['Ctrl double-tap with a profile', maps({ ctrl: 1, alt: 2 }), { kind: 'double_tap', key: 'ctrl', profileId: 1 }],
    [
      'first double-tap key with a profile',
      maps({ ctrl: null, shift: 3, alt: 2 }),
      { kind: 'double_tap', key: 'alt', profileId: 2 },
    ],
    [
      'first SpeechMike button in button order',
      maps({}, { PLAY: 5, F3: 4 }),
      { kind: 'speechmike', key: 'F3', profileId: 4 },
    ],
    ['Ctrl double-tap when nothing is mapped', maps({}, {}), { kind: 'double_tap', key: 'ctrl', profileId: null }],
  ])('%s', (_name, input, expected) => {
    expect(primaryTrigger(input)).toEqual(expected);
  });

  it('lists the shortcuts whose profile is gone', () => {
    const broken = brokenMappings(maps({ ctrl: 1, alt: 9 }, { F1: 1, REC: 8 }), [{ id: 1 }]);
    expect(broken.map((b) => `${b.kind}:${b.key}`)).toEqual(['double_tap:alt', 'speechmike:REC']);
  });
});

describe('recording state store', () => {
  it('keeps an event that arrived while the first answer was on its way', async () => {
    let answer: (v: unknown) => void = () => {};
    const fake = installFakeBridge('main', {
      get_recording_state: () => new Promise((resolve) => (answer = resolve)),
    });
    const store = createRecordingStateStore();
    const stop = store.connect();
    expect(store.get()).toBe('idle');
    fake.fire('recording_state', { state: 'recording', timestamp_ms: 2 });
    answer({ state: 'processing', timestamp_ms: 1 });
    await Promise.resolve();
    await Promise.resolve();
    expect(store.get()).toBe('recording');
    stop();
    expect(fake.listenerCount('recording_state')).toBe(0);
  });

  it('takes the first answer when no event came first', async () => {
    installFakeBridge('main', { get_recording_state: async () => ({ state: 'processing' }) });
    const store = createRecordingStateStore();
    store.connect();
    await vi_wait(() => store.get() === 'processing');
  });
});

async function vi_wait(condition: () => boolean) {
  for (let i = 0; i < 20 && !condition(); i += 1) await Promise.resolve();
  expect(condition()).toBe(true);
}
