import { describe, expect, it } from 'vitest';
import { instanceRefreshSeconds, readBuildSettings } from './buildSettings';

describe('build settings', () => {
  it.each([
    [undefined, 300],
    ['', 300],
    ['120', 120],
    ['10', 30],
    ['0', 0],
    ['-5', 300],
    ['soon', 300],
  ])('instance refresh period %j is %i s', (value, seconds) => {
    expect(instanceRefreshSeconds(value)).toBe(seconds);
  });

  it('defaults to the official addresses and derives the list address from the release host', () => {
    expect(readBuildSettings({})).toEqual({
      productionUrl: 'https://api.vellorand.example',
      releaseHost: 'https://releases.vellorand.example',
      instanceListUrl: 'https://releases.vellorand.example/vellorand/backend-instances.json',
      instanceRefreshSeconds: 300,
      supportUrl: 'https://vellorand.example/support',
      privacyUrl: 'https://vellorand.example/privacy',
      legalUrl: 'https://vellorand.example/legal',
    });
    expect(
      readBuildSettings({
        VITE_VELLORAND_RELEASE_HOST: 'https://rel.test/',
        VITE_VELLORAND_INSTANCE_REFRESH_SECONDS: '45',
      }),
    ).toMatchObject({
      releaseHost: 'https://rel.test',
      instanceListUrl: 'https://rel.test/vellorand/backend-instances.json',
      instanceRefreshSeconds: 45,
    });
  });
});
