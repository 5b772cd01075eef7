import { describe, expect, it } from 'vitest';
import {
  delayFromText,
  normalizeAdvanced,
  normalizeHistory,
  normalizeRecording,
  normalizeStartup,
  normalizeSync,
  purgeCounts,
  readMaxDuration,
  secondsToMinutesText,
  syncRetentionFromText,
} from './settingsModel';

describe('reading what the back-end answers', () => {
  it.each([
    [
      'history as stored',
      normalizeHistory,
      { enabled: false, save_audio: true, retention_days: 90 },
      { enabled: false, save_audio: true, retention_days: 90 },
    ],
    [
      'history without a limit',
      normalizeHistory,
      { enabled: 1, save_audio: 0, retention_days: null },
      { enabled: true, save_audio: false, retention_days: null },
    ],
    [
      'history retention that is not a number',
      normalizeHistory,
      { enabled: true, save_audio: true, retention_days: '30' },
      { enabled: true, save_audio: true, retention_days: null },
    ],
    ['sync retention missing', normalizeSync, { enabled: false }, { enabled: false, retention_days: 7 }],
    ['sync as stored', normalizeSync, { enabled: true, retention_days: 14 }, { enabled: true, retention_days: 14 }],
    [
      'startup: close to tray unless false, unknown visibility is always',
      normalizeStartup,
      { close_to_tray: null, badge_visibility: 'never' },
      { minimize_to_tray_on_launch: false, close_to_tray: true, badge_visibility: 'always', launch_at_login: false },
    ],
    [
      'startup as stored',
      normalizeStartup,
      { minimize_to_tray_on_launch: true, close_to_tray: false, badge_visibility: 'dictation', launch_at_login: true },
      { minimize_to_tray_on_launch: true, close_to_tray: false, badge_visibility: 'dictation', launch_at_login: true },
    ],
    [
      'recording: mp3, rounded',
      normalizeRecording,
      { audio_format: 'mp3', max_recording_seconds: 90.4 },
      { audio_format: 'mp3', max_recording_seconds: 90 },
    ],
    [
      'recording: other format, too short',
      normalizeRecording,
      { audio_format: 'wav', max_recording_seconds: 5 },
      { audio_format: 'ogg', max_recording_seconds: 30 },
    ],
    [
      'recording: too long',
      normalizeRecording,
      { audio_format: 'ogg', max_recording_seconds: 9000 },
      { audio_format: 'ogg', max_recording_seconds: 600 },
    ],
    [
      'recording: not a number',
      normalizeRecording,
      { max_recording_seconds: 'long' },
      { audio_format: 'ogg', max_recording_seconds: 600 },
    ],
    [
      'advanced: missing numbers and method take the defaults, unknown shortcut is ctrl_v',
      normalizeAdvanced,
      { paste_delay_ms: 0, paste_shortcut: 'cmd_v' },
      { paste_delay_ms: 0, insert_delay_ms: 250, copy_delay_ms: 150, paste_shortcut: 'ctrl_v', inject_method: 'auto' },
    ],
    [
      'advanced as stored',
      normalizeAdvanced,
      {
        paste_delay_ms: 300,
        insert_delay_ms: 10,
        copy_delay_ms: 20,
        paste_shortcut: 'wm_paste',
        inject_method: 'clipboard',
      },
      {
        paste_delay_ms: 300,
        insert_delay_ms: 10,
        copy_delay_ms: 20,
        paste_shortcut: 'wm_paste',
        inject_method: 'clipboard',
      },
    ],
  ])('%s', (_name, normalize, raw, expected) => {
    expect((normalize as (v: unknown) => unknown)(raw)).toEqual(expected);
  });

  it('keeps the defaults for an answer that is not a record', () => {
    expect(normalizeSync(null)).toEqual({ enabled: false, retention_days: 7 });
    expect(normalizeRecording([])).toEqual({ audio_format: 'ogg', max_recording_seconds: 600 });
  });
});

describe('fields typed by the user', () => {
  it.each([
    ['1,5', { seconds: 90 }],
    ['12', { seconds: 600 }],
    ['0.1', { seconds: 30 }],
    [' 2.5 ', { seconds: 150 }],
    ['0.75', { seconds: 45 }],
    ['4,9', { seconds: 294 }],
    ['5', { problem: 'readAsMax' }],
    ['5,001', { problem: 'readAsMax' }],
    ['abc', { problem: 'invalid' }],
    ['', { problem: 'invalid' }],
    ['1,5,5', { problem: 'invalid' }],
  ])('maximum duration %j minutes reads as %j', (text, result) => {
    expect(readMaxDuration(text)).toEqual(result);
  });

  it.each([
    [45, '0.8'],
    [600, '10'],
    [90, '1.5'],
    [30, '0.5'],
  ])('a stored duration of %i s shows %s minutes', (seconds, text) => {
    expect(secondsToMinutesText(seconds)).toBe(text);
  });

  it.each([
    ['45', 30],
    ['0', 1],
    ['14', 14],
    ['', null],
    ['x', null],
  ])('custom cloud retention %j writes %j', (text, days) => {
    expect(syncRetentionFromText(text)).toBe(days);
  });

  it.each([
    ['', 0],
    ['-20', 0],
    ['125.6', 126],
    ['abc', 0],
  ])('insertion delay %j writes %i', (text, ms) => {
    expect(delayFromText(text)).toBe(ms);
  });

  it.each([
    [
      { transcription_count: 4, audio_count: 2, audio_paths: ['a'] },
      { transcriptions: 4, audio: 2 },
    ],
    [
      { transcription_count: 3, audio_paths: ['a', 'b', 'c'] },
      { transcriptions: 3, audio: 3 },
    ],
    [{}, { transcriptions: 0, audio: 0 }],
  ])('purge preview %j counts %j', (preview, counts) => {
    expect(purgeCounts(preview)).toEqual(counts);
  });
});
