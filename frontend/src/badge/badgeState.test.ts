import { describe, expect, it } from 'vitest';
import {
  badgeSize,
  contextButton,
  contextCounts,
  contextPollDelay,
  micPresenceFrom,
  micProblemFrom,
  pillState,
  readVisibilitySetting,
  shouldBeVisible,
  splitTerms,
  termMark,
  toggledStatus,
} from './badgeState';

const none = { panelOpen: false, hasSession: false, errorShown: false, recording: false, micProblemShown: false };

describe('badge size', () => {
  it.each([
    [
      'panel open with a session',
      { ...none, panelOpen: true, hasSession: true, errorShown: true, recording: true },
      [390, 520],
    ],
    ['panel open without a session', { ...none, panelOpen: true }, [220, 60]],
    ['error shown', { ...none, errorShown: true, recording: true, hasSession: true }, [430, 270]],
    ['recording', { ...none, recording: true, micProblemShown: true }, [300, 88]],
    ['microphone problem', { ...none, micProblemShown: true, hasSession: true }, [300, 132]],
    ['session only', { ...none, hasSession: true }, [268, 60]],
    ['nothing', none, [220, 60]],
  ])('%s', (_name, input, [width, height]) => {
    expect(badgeSize(input)).toEqual({ width, height });
  });
});

describe('pill', () => {
  it.each([
    ['idle with a microphone', 'idle', true, false, 'badge.status', 'badge.ready', 'ready'],
    ['recording', 'recording', true, false, 'badge.rec', 'badge.recording', 'recording'],
    ['processing', 'processing', null, false, 'badge.status', 'badge.processing', 'processing'],
    ['error', 'error', true, false, 'badge.status', 'badge.error', 'error'],
    ['no microphone beats recording', 'recording', false, false, 'badge.rec', 'badge.noDevice', 'no-device'],
    ['unknown presence is not "no device"', 'idle', null, false, 'badge.status', 'badge.ready', 'ready'],
    ['file drag beats everything', 'recording', false, true, 'badge.rec', 'badge.dropToTranscribe', 'drop'],
  ] as const)('%s', (_name, state, mic, drag, label, status, look) => {
    expect(pillState(state, mic, drag)).toEqual({ labelKey: label, statusKey: status, look });
  });

  it.each([
    [['Mic'], true],
    [[], false],
    [null, null],
    ['x', null],
  ])('device list %j means presence %j', (list, expected) => {
    expect(micPresenceFrom(list)).toBe(expected);
  });
});

describe('visibility', () => {
  it.each([
    ['always', 'idle', false, false, true],
    ['dictation', 'idle', false, false, false],
    ['dictation', 'recording', false, false, true],
    ['dictation', 'processing', false, false, true],
    ['dictation', 'error', false, false, true],
    ['dictation', 'idle', true, false, true],
    ['dictation', 'idle', false, true, true],
  ] as const)('%s / %s / panel %s / mic %s -> %s', (setting, state, panel, mic, expected) => {
    expect(shouldBeVisible(setting, state, panel, mic)).toBe(expected);
  });

  it.each([
    ['dictation', 'dictation'],
    ['always', 'always'],
    ['sometimes', 'always'],
    [undefined, 'always'],
  ])('setting %j reads as %s', (value, expected) => {
    expect(readVisibilitySetting(value)).toBe(expected);
  });
});

describe('events', () => {
  it.each([
    [{ warnings: [{ type: 'other' }, { type: 'mic_clipping' }, { type: 'mic_level_low' }] }, 'clipping'],
    [{ warnings: [{ type: 'mic_level_low' }] }, 'low'],
    [{ warnings: [] }, null],
    [{}, null],
  ])('microphone problem of %j', (payload, expected) => {
    expect(micProblemFrom(payload)).toBe(expected);
  });
});

describe('context session', () => {
  const term = (id: string, status: string) => ({ id, value: id, status });
  const session = {
    status: 'ready',
    mode: 'automatic',
    permanent_terms: [term('p1', 'included'), term('p2', 'included')],
    transient_terms: [term('a', 'included'), term('b', 'proposed'), term('c', 'proposed'), term('d', 'excluded')],
  };

  it('counts permanent and included terms for the badge', () => {
    expect(contextCounts(session)).toEqual({ included: 1, proposed: 2, badge: 3 });
  });

  it.each([
    ['pending', { ...session, status: 'pending' }, { text: '…', ariaKey: 'badge.context.analyzing', count: 0 }],
    [
      'review with proposals',
      { ...session, mode: 'review' },
      { text: '2', ariaKey: 'badge.context.toReviewCount', count: 2 },
    ],
    [
      'review without proposals',
      { ...session, mode: 'review', transient_terms: [] },
      { text: '2', ariaKey: 'badge.context.count', count: 2 },
    ],
    ['automatic', session, { text: '3', ariaKey: 'badge.context.count', count: 3 }],
  ])('context button: %s', (_name, s, expected) => {
    expect(contextButton(s)).toEqual(expected);
  });

  it.each([
    ['included', '✓ ', 'excluded'],
    ['excluded', '− ', 'included'],
    ['proposed', '+ ', 'included'],
    [undefined, '+ ', 'included'],
  ])('term %s shows %j and toggles to %s', (status, mark, next) => {
    expect(termMark(status)).toBe(mark);
    expect(toggledStatus(status)).toBe(next);
  });

  it.each([
    ['Dupont; Durand, Martin', ['Dupont', 'Durand', 'Martin']],
    ['  one \n two\r\nthree ', ['one', 'two', 'three']],
    [' ; , \n ', []],
    ['', []],
  ])('splits %j', (text, expected) => {
    expect(splitTerms(text)).toEqual(expected);
  });

  it('keeps the first 50 terms', () => {
    const values = splitTerms(Array.from({ length: 60 }, (_, i) => `t${i}`).join(','));
    expect(values).toHaveLength(50);
    expect(values[49]).toBe('t49');
  });

  it.each([
    ['processing', null, 0, null],
    ['recording', { status: 'ready' }, 0, null],
    ['recording', null, 0, 300],
    ['recording', { status: 'pending' }, 1, 600],
    ['recording', { status: 'pending' }, 2, 1000],
    ['recording', null, 9, 1000],
    ['idle', null, 0, 600_000],
    ['error', { status: 'pending' }, 3, 600_000],
  ])('poll while %s with %j after %i refreshes: %j', (state, s, step, expected) => {
    expect(contextPollDelay(state, s, step)).toBe(expected);
  });
});
