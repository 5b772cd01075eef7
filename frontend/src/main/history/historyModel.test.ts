import { describe, expect, it } from 'vitest';
import type { HistoryRecord, SyncDeviceInfo } from '../../ipc';
import { record } from '../../test/historyRows';
import { translate, type MessageKey, type Params } from '../../i18n';
import { DICTIONARIES } from '../../test/dictionaries';
import {
  EMPTY_FILTERS,
  audioIsRemote,
  buildListFilters,
  clipboardContent,
  deviceEntries,
  deviceNames,
  emailDraft,
  fileNameOf,
  filterRows,
  formatDuration,
  formatLatency,
  isInCloud,
  mailtoUrl,
  profileLabel,
  type FilterState,
} from './historyModel';

const t = (key: MessageKey, params?: Params) => translate(DICTIONARIES, 'fr', key, params);

const device = (device_id: string, device_label: string | null = null): SyncDeviceInfo => ({
  device_id,
  device_label,
  platform: null,
  first_seen_at: null,
  last_seen_at: null,
  status: null,
});

describe('list query', () => {
  it('sends all nine keys, blanks as null, scope and device left to the page', () => {
    expect(buildListFilters(EMPTY_FILTERS, null)).toEqual({
      start_date: null,
      end_date: null,
      username_contains: null,
      text_contains: null,
      device_scope: null,
      device_id: null,
      local_device_id: null,
      limit: 200,
      offset: 0,
    });
    const filters: FilterState = { text: '  lettre ', startDate: '2026-12-01', endDate: ' ', scope: 'other', deviceKey: 'id:x' };
    expect(buildListFilters(filters, 'dev-local')).toEqual({
      start_date: '2026-12-01',
      end_date: null,
      username_contains: null,
      text_contains: 'lettre',
      device_scope: null,
      device_id: null,
      local_device_id: 'dev-local',
      limit: 200,
      offset: 0,
    });
  });
});

describe('cloud rule', () => {
  // A dictation gets its sync id before its push; only a confirmed push or a pull puts it in the cloud.
  it.each([
    ['local', false, true, false],
    ['error', false, true, false],
    ['cloud', true, false, true],
  ])('a row with a sync id and the status %s: in cloud %s, under "this" %s, under "other" %s', (status, cloud, inThis, inOther) => {
    const row = record({ id: 1, sync_id: 'sync-1', sync_status: status, sync_source_device_id: 'dev-other' });
    expect(isInCloud(row)).toBe(cloud);
    const ctx = { localDeviceId: 'dev-local', entries: [], names: new Map<string, string>(), t };
    expect(filterRows([row], { ...EMPTY_FILTERS, scope: 'this' }, ctx)).toHaveLength(inThis ? 1 : 0);
    expect(filterRows([row], { ...EMPTY_FILTERS, scope: 'other' }, ctx)).toHaveLength(inOther ? 1 : 0);
  });
});

describe('scope and device filtering', () => {
  const devices = [device('dev-local', 'Poste accueil'), device('dev-b', 'Portable'), device('dev-c', 'portáble'), device('dev-z')];
  const names = deviceNames(devices, 'dev-local', t);
  const entries = deviceEntries(devices, 'dev-local', t);
  const rows = [
    record({ id: 1 }), // never synchronised
    record({ id: 2, sync_id: 's2', sync_status: 'cloud', sync_source_device_id: 'dev-local' }),
    record({ id: 3, sync_id: 's3', sync_status: 'cloud', sync_source_device_id: 'dev-b' }),
    record({ id: 4, sync_id: 's4', sync_status: 'cloud', sync_source_device_id: 'dev-c' }),
    record({ id: 5, sync_id: 's5', sync_status: 'cloud', sync_source_device_id: null }),
    record({ id: 6, sync_id: 's6', sync_status: 'cloud', sync_source_device_id: 'dev-z' }),
  ];
  const keyOf = (name: string) => entries.find((e) => e.name === name)!.key;

  it.each<[string, Partial<FilterState>, number[]]>([
    ['all', {}, [1, 2, 3, 4, 5, 6]],
    ['this computer', { scope: 'this' }, [1, 2]],
    ['other devices: no local row, no row of unknown source', { scope: 'other' }, [3, 4, 6]],
    ['this computer’s entry, local rows included', { deviceKey: keyOf('Poste accueil') }, [1, 2]],
    ['one entry for names equal but for case and accents', { deviceKey: keyOf('Portable') }, [3, 4]],
    ['an unlabelled device alone', { deviceKey: keyOf('Appareil inconnu 1') }, [6]],
    ['scope and device together', { scope: 'this', deviceKey: keyOf('Portable') }, []],
  ])('%s', (_name, change, ids) => {
    const ctx = { localDeviceId: 'dev-local', entries, names, t };
    expect(filterRows(rows, { ...EMPTY_FILTERS, ...change }, ctx).map((r) => r.id)).toEqual(ids);
  });

  it('matches cloud rows whose source has no known name by the unknown device’s name', () => {
    const unknown = [device('dev-x', 'Appareil inconnu')];
    const ctx = { localDeviceId: null, entries: deviceEntries(unknown, null, t), names: deviceNames(unknown, null, t), t };
    const filters = { ...EMPTY_FILTERS, deviceKey: ctx.entries[0].key };
    expect(filterRows(rows, filters, ctx).map((r) => r.id)).toEqual([2, 3, 4, 5, 6]);
  });
});

describe('device names', () => {
  it.each<[string, SyncDeviceInfo[], string | null, { name: string; ids: string[]; includesLocal: boolean }[]]>([
    [
      'unlabelled devices numbered in id order, whatever the list order',
      [device('c'), device('a'), device('b', '  ')],
      null,
      [
        { name: 'Appareil inconnu 1', ids: ['a'], includesLocal: false },
        { name: 'Appareil inconnu 2', ids: ['b'], includesLocal: false },
        { name: 'Appareil inconnu 3', ids: ['c'], includesLocal: false },
      ],
    ],
    [
      'this computer unlabelled is named as such and not numbered; sorted ignoring case',
      [device('z'), device('local'), device('m', 'bureau')],
      'local',
      [
        { name: 'Appareil inconnu 1', ids: ['z'], includesLocal: false },
        { name: 'bureau', ids: ['m'], includesLocal: false },
        { name: 'Cet ordinateur', ids: ['local'], includesLocal: true },
      ],
    ],
    [
      'a label shared without case and accents merges, carrying the local rows with it',
      [device('local', 'Cabinet'), device('d2', 'CABINET'), device('d3', 'Cabinét'), device('d4', 'Maison')],
      'local',
      [
        { name: 'Cabinet', ids: ['local', 'd2', 'd3'], includesLocal: true },
        { name: 'Maison', ids: ['d4'], includesLocal: false },
      ],
    ],
  ])('%s', (_name, devices, localId, expected) => {
    expect(deviceEntries(devices, localId, t).map(({ name, ids, includesLocal }) => ({ name, ids, includesLocal }))).toEqual(
      expected,
    );
  });
});

describe('row display', () => {
  it.each([
    [null, '-'],
    [Number.NaN, '-'],
    [0, '0s'],
    [12.4, '12s'],
    [59.6, '1m 0s'],
    [119.6, '2m 0s'],
    [3725, '62m 5s'],
  ])('duration %s reads %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [null, '-'],
    [1.26, '1.3s'],
    [0, '0.0s'],
  ])('latency %s reads %s', (seconds, text) => {
    expect(formatLatency(seconds)).toBe(text);
  });

  it.each([
    [null, 'Profil par défaut'],
    [7, 'Courrier'],
    [8, 'Profil n° 8'],
    [9, 'Profil n° 9'],
  ])('profile %s is %s', (id, label) => {
    expect(profileLabel(id, [{ id: 7, name: 'Courrier' }, { id: 9, name: ' ' }], t)).toBe(label);
  });

  it.each([
    ['C:\\Users\\a\\rec\\2026-12-14.ogg', '2026-12-14.ogg'],
    ['/home/a/rec/x.mp3', 'x.mp3'],
    [null, null],
    ['  ', null],
  ])('file name of %s is %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it('says the audio stayed on the source device only for another device’s cloud row without a file', () => {
    const base = { id: 1, sync_id: 's', sync_status: 'cloud' };
    expect(audioIsRemote(record({ ...base, sync_source_device_id: 'other' }), 'me')).toBe(true);
    expect(audioIsRemote(record({ ...base, sync_source_device_id: 'me' }), 'me')).toBe(false);
    expect(audioIsRemote(record({ ...base, sync_source_device_id: 'other', audio_path: '/a.ogg' }), 'me')).toBe(false);
    expect(audioIsRemote(record({ id: 1 }), 'me')).toBe(false);
  });
});

describe('copy and e-mail', () => {
  it.each([
    ['  texte  ', null, { plain: 'texte', html: null }],
    ['texte', '<p>texte</p>', { plain: 'texte', html: '<p>texte</p>' }],
    ['   ', '<p>x</p>', null],
    [null, null, null],
  ])('copying %j with html %j', (plain, html, expected) => {
    expect(clipboardContent(plain, html)).toEqual(expected);
  });

  it.each<[string, Partial<HistoryRecord>, ReturnType<typeof emailDraft>]>([
    [
      'a legal report',
      { report_type: 'legal', report_plain_text: 'Acte', report_html: '<p>Acte</p>', transcribed_text: 'brut' },
      { subject: 'Vellorand - Document juridique', plainText: 'Acte', htmlBody: '<p>Acte</p>' },
    ],
    [
      'a dictation of no report type',
      { report_plain_text: ' ', transcribed_text: 'Bonjour' },
      { subject: 'Vellorand - Transcription', plainText: 'Bonjour', htmlBody: null },
    ],
    ['nothing to send', { report_type: 'meeting', report_plain_text: '', transcribed_text: '  ' }, null],
  ])('%s', (_name, fields, draft) => {
    expect(emailDraft(record({ id: 1, ...fields }), t)).toEqual(draft);
  });

  it('builds the mail link with the subject and text encoded', () => {
    expect(mailtoUrl({ subject: 'Vellorand - Transcription', plainText: 'a & b\nc', htmlBody: null })).toBe(
      'mailto:?subject=Vellorand%20-%20Transcription&body=a%20%26%20b%0Ac',
    );
  });
});
