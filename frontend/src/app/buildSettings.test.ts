import { describe, expect, it, vi } from 'vitest';
import { instanceRefreshSeconds, readBuildSettings, readRunAddresses, withRunAddresses } from './buildSettings';

/** A document as the program serves it, with the run's addresses element when `content` is given. */
function servedDocument(content?: string): Document {
  const doc = document.implementation.createHTMLDocument('page');
  if (content !== undefined) {
    const meta = doc.createElement('meta');
    meta.name = 'vellorand-run-addresses';
    meta.content = content;
    doc.head.appendChild(meta);
  }
  return doc;
}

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
      fallbackInstanceListUrl: 'https://releases.vellorand.example/vellorand/backend-instances.json',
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

  it.each([
    ['no element', undefined, {}],
    [
      'both',
      '{"release_host":"http://127.0.0.1:4000/","service_url":" http://127.0.0.1:4000 "}',
      {
        releaseHost: 'http://127.0.0.1:4000',
        serviceUrl: 'http://127.0.0.1:4000',
      },
    ],
    ['the service only', '{"service_url":"https://api.other.example"}', { serviceUrl: 'https://api.other.example' }],
    ['blank and wrong types left out', '{"release_host":"  ","service_url":42}', {}],
    ['not JSON', '{release_host', {}],
    ['not an object', '"http://127.0.0.1:4000"', {}],
  ])('reads the run addresses of a document: %s', (_name, content, run) => {
    expect(readRunAddresses(servedDocument(content))).toEqual(run);
  });

  it("takes the run's addresses in place of the built ones, and keeps the built ones without", () => {
    const built = readBuildSettings({ VITE_VELLORAND_INSTANCE_LIST_URL: 'https://lists.test/i.json' });
    expect(withRunAddresses(built, {})).toEqual(built);
    expect(withRunAddresses(built, readRunAddresses(servedDocument()))).toEqual(built);
    expect(
      withRunAddresses(built, { serviceUrl: 'http://127.0.0.1:4000', releaseHost: 'http://127.0.0.1:4000' }),
    ).toEqual({
      ...built,
      productionUrl: 'http://127.0.0.1:4000',
      releaseHost: 'http://127.0.0.1:4000',
      instanceListUrl: 'http://127.0.0.1:4000/vellorand/backend-instances.json',
      fallbackInstanceListUrl: 'http://127.0.0.1:4000/vellorand/backend-instances.json',
    });
    expect(withRunAddresses(built, { serviceUrl: 'http://127.0.0.1:4000' })).toEqual({
      ...built,
      productionUrl: 'http://127.0.0.1:4000',
    });
  });

  it("is read from the window's document when the page starts", async () => {
    const meta = document.createElement('meta');
    meta.name = 'vellorand-run-addresses';
    meta.content = '{"release_host":"http://127.0.0.1:4000","service_url":"http://127.0.0.1:4000"}';
    document.head.appendChild(meta);
    try {
      vi.resetModules();
      const { BUILD_SETTINGS } = await import('./buildSettings');
      expect(BUILD_SETTINGS).toMatchObject({
        productionUrl: 'http://127.0.0.1:4000',
        releaseHost: 'http://127.0.0.1:4000',
        instanceListUrl: 'http://127.0.0.1:4000/vellorand/backend-instances.json',
      });
    } finally {
      meta.remove();
      vi.resetModules();
    }
  });
});
