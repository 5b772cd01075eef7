import { describe, expect, it } from 'vitest';
import type { UpdaterMetadata } from '../ipc';
import { appBuild, installedChannel, isNewer, newNotes, noticeWanted, serviceBuild, type ReleaseNote } from './updates';
import { loadReleaseNotes, noteBody, sortNewestFirst } from './releaseNotes';

const note = (version: string): ReleaseNote => ({
  version,
  path: `${version}.md`,
  title: null,
  date: null,
  body: version,
  language: 'fr',
});
const meta = (version: string, channel = 'stable'): UpdaterMetadata => ({
  channel,
  allowDowngrades: true,
  currentVersion: '0.2.67',
  version,
  date: null,
  body: null,
  rawJson: {},
});

describe('update decisions', () => {
  it.each([
    ['0.2.71', '0.2.70', true],
    ['0.2.70', '0.2.70', false],
    ['v0.3.0-beta.1', '0.2.9', true],
    ['Release 1.2', '1.1.9', true],
    ['no version', '0.0.1', false],
    ['0.0.1', 'no version', true],
  ])('%s is newer than %s: %s', (a, b, newer) => {
    expect(isNewer(a, b)).toBe(newer);
  });

  it('offers the notes between the running and the available version, unless that version was dismissed', () => {
    const notes = [note('0.2.72'), note('0.2.71'), note('0.2.70'), note('0.2.67'), note('0.2.60')];
    expect(newNotes(notes, '0.2.67', '0.2.71').map((n) => n.version)).toEqual(['0.2.71', '0.2.70']);
    const fresh70 = newNotes(notes, '0.2.67', '0.2.70');
    const fresh71 = newNotes(notes, '0.2.67', '0.2.71');
    expect(noticeWanted('0.2.70', fresh70, null)).toBe(true);
    expect(noticeWanted('0.2.70', fresh70, '0.2.70')).toBe(false);
    expect(noticeWanted('0.2.71', fresh71, '0.2.70')).toBe(true);
    expect(noticeWanted('0.2.71', [], null)).toBe(false);
  });

  it.each([
    ['0.3.0-Beta.1', null, 'stable', 'beta'],
    ['0.3.0', meta('0.2.67', 'stable'), 'stable', 'beta'],
    ['0.2.67', meta('0.2.70', 'stable'), 'stable', 'stable'],
    ['0.2.67', null, 'beta', 'beta'],
    ['0.3.0', meta('0.2.67', 'beta'), 'stable', 'stable'],
  ] as const)('running %s with %j on %s belongs to %s', (current, info, configured, expected) => {
    expect(installedChannel(current, info, configured)).toBe(expected);
  });

  it('names builds from what is known', () => {
    expect(appBuild({ git_ref: 'v0.2.67', build_run_id: '812', git_sha: '0123456789abcdef' })).toBe(
      'v0.2.67 · run 812 · 0123456',
    );
    expect(appBuild({ git_ref: '', release_tag: 'r1', build_run_id: null, git_sha: null })).toBe('r1');
    expect(appBuild({})).toBeNull();
    expect(serviceBuild({ image_ref: 'registry/svc:9' })).toBe('registry/svc:9');
    expect(serviceBuild({ build_tag: 't', image_ref: 'x' })).toBe('t');
  });
});

describe('release notes', () => {
  const served = (files: Record<string, string>) => async (url: string) => {
    if (!(url in files)) throw new Error(`404 ${url}`);
    return files[url];
  };
  const base = 'https://rel.test/vellorand/release-notes';

  it('shows the French notes in an English interface, newest first, leaving out a body that fails', async () => {
    const fetchText = served({
      [`${base}/index.fr.json`]: JSON.stringify([
        { version: '0.2.68', path: 'fr/0.2.68.md' },
        { version: '0.2.70', path: 'fr/0.2.70.md', title: 'Soixante-dix', date: '2026-12-01' },
        { version: '0.2.69', path: 'fr/missing.md' },
        { path: 'fr/no-version.md' },
      ]),
      [`${base}/fr/0.2.68.md`]: 'soixante-huit',
      [`${base}/fr/0.2.70.md`]: 'soixante-dix',
    });
    const notes = await loadReleaseNotes(base, 'en', fetchText);
    expect(notes).toEqual([
      {
        version: '0.2.70',
        path: 'fr/0.2.70.md',
        title: 'Soixante-dix',
        date: '2026-12-01',
        body: 'soixante-dix',
        language: 'fr',
      },
      { version: '0.2.68', path: 'fr/0.2.68.md', title: null, date: null, body: 'soixante-huit', language: 'fr' },
    ]);
  });

  it('prefers the interface language and answers null when no index exists', async () => {
    const fetchText = served({
      [`${base}/index.en.json`]: JSON.stringify([{ version: '1.0.0', path: 'a.md' }]),
      [`${base}/a.md`]: 'english',
      [`${base}/index.fr.json`]: JSON.stringify([{ version: '1.0.0', path: 'b.md' }]),
    });
    expect((await loadReleaseNotes(base, 'en', fetchText))?.map((n) => n.body)).toEqual(['english']);
    expect(await loadReleaseNotes(base, 'de', served({}))).toBeNull();
  });

  it.each([
    ['drops a heading that repeats the title', '## Vellorand 0.2.68\n\n- Plus rapide.\n', '\n- Plus rapide.\n'],
    ['drops a heading that names the version', '# 0.2.68\nFaster.', 'Faster.'],
    ['drops a version heading with a "v"', '\n### V0.2.68 ##\nFaster.', 'Faster.'],
    [
      'keeps a heading that says more',
      '## Vellorand 0.2.68: plus rapide\nTexte',
      '## Vellorand 0.2.68: plus rapide\nTexte',
    ],
    ['keeps a body without a heading', '#0.2.68 sans espace', '#0.2.68 sans espace'],
  ])('a note’s body under its title %s', (_name, body, shown) => {
    expect(noteBody({ version: '0.2.68', body }, 'Vellorand 0.2.68')).toBe(shown);
  });

  it('sorts entries without a version after the others', () => {
    const sorted = sortNewestFirst([
      { version: 'draft' },
      { version: '0.1.0' },
      { version: '0.10.0' },
      { version: '0.9.1' },
    ]);
    expect(sorted.map((e) => e.version)).toEqual(['0.10.0', '0.9.1', '0.1.0', 'draft']);
  });
});
