import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createInstanceStore,
  defaultLookupVersion,
  instanceLabel,
  parseInstanceDocument,
  selectedInstance,
  versionFromAnswer,
  type InstanceDeps,
  type ServiceInstance,
} from './serviceInstances';
import { installFakeBridge } from '../../test/fakeBridge';
import { readBuildSettings, withRunAddresses } from '../../app/buildSettings';

const CACHE_KEY = 'vellorand.backendInstances.v1';
const BUILD_LIST = 'https://lists.test/instances.json';
const RELEASE_LIST = 'https://releases.vellorand.example/vellorand/backend-instances.json';

const doc = (...instances: unknown[]) => ({ updated_at: '2026-01-25T22:37:33Z', instances });
const prod = { id: 'prod1', display_name: 'Production 1', address: 'https://api.vellorand.example', tags: [] };
const beta = {
  id: 'beta1',
  display_name: 'Beta 1',
  address: 'https://api.beta.vellorand.example/',
  tags: [' preview ', ''],
};

const instance = (over: Partial<ServiceInstance> = {}): ServiceInstance => ({
  id: 'prod1',
  display_name: 'Production 1',
  address: 'https://api.vellorand.example',
  version: null,
  ...over,
});

describe('instance list document', () => {
  it('trims entries, drops the incomplete ones and empty tags', () => {
    const list = parseInstanceDocument(
      doc(
        beta,
        { id: 'x', display_name: 'No address' },
        { id: ' ', display_name: 'Blank id', address: 'https://a' },
        prod,
      ),
    );
    expect(list).toEqual({
      updated_at: '2026-01-25T22:37:33Z',
      instances: [
        {
          id: 'beta1',
          display_name: 'Beta 1',
          address: 'https://api.beta.vellorand.example/',
          tags: ['preview'],
          version: null,
        },
        { id: 'prod1', display_name: 'Production 1', address: 'https://api.vellorand.example', version: null },
      ],
    });
  });

  it.each([
    ['no valid entry', doc({ id: 'x', display_name: 'No address' })],
    ['no instances', { updated_at: 'x' }],
    ['not an object', 'instances'],
  ])('holds nothing with %s', (_name, value) => {
    expect(parseInstanceDocument(value)).toBeNull();
  });

  it.each([
    ['https://API.vellorand.example/', 'prod1'],
    ['  https://api.vellorand.example//  ', 'prod1'],
    ['https://api.beta.vellorand.example', 'beta1'],
    ['https://api.vellorand.example/v2', null],
    ['', null],
  ])('address %j selects %j', (address, id) => {
    const instances = parseInstanceDocument(doc(beta, prod))!.instances;
    expect(selectedInstance(instances, address)?.id ?? null).toBe(id);
  });

  it.each([
    [instance(), 'Production 1'],
    [instance({ version: '1.4.2' }), 'Production 1 · 1.4.2'],
    [instance({ version: 'unknown', tags: ['eu', 'beta'] }), 'Production 1 (eu, beta)'],
    [instance({ version: '2.0', tags: ['eu'] }), 'Production 1 · 2.0 (eu)'],
  ])('labels %j as %s', (value, label) => {
    expect(instanceLabel(value)).toBe(label);
  });

  it.each([
    [{ version: '1.2.3', git_ref: 'main' }, '1.2.3'],
    [{ version: 'unknown', git_ref: 'v1.2' }, 'v1.2'],
    [{ version: ' ', git_ref: 'unknown' }, null],
    ['{"version":"3.1"}', '3.1'],
    ['not json', null],
    [null, null],
  ])('version of %j is %j', (answer, version) => {
    expect(versionFromAnswer(answer)).toBe(version);
  });
});

interface Fetched {
  url: string;
  cache: string | undefined;
}

function fakeDeps(
  routes: Record<string, () => Response | Promise<Response>>,
  lookup?: InstanceDeps['lookupVersion'],
  settings: InstanceDeps['settings'] = {
    instanceListUrl: BUILD_LIST,
    fallbackInstanceListUrl: RELEASE_LIST,
    instanceRefreshSeconds: 300,
  },
) {
  const fetched: Fetched[] = [];
  const fetchFn = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    fetched.push({ url, cache: init?.cache });
    const route = routes[url.replace(/[?&]ts=\d+$/, '')];
    if (!route) throw new TypeError('Failed to fetch');
    return route();
  });
  const deps: InstanceDeps = {
    fetch: fetchFn as unknown as typeof fetch,
    now: () => 1700000000000,
    settings,
    lookupVersion: lookup ?? (async () => ({ version: '9.9' })),
  };
  return { deps, fetched };
}

const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });

describe('instance store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('falls through failing and unparsable addresses to the program copy, and caches the list', async () => {
    const { deps, fetched } = fakeDeps({
      [BUILD_LIST]: () => json({}, 503),
      [RELEASE_LIST]: () => new Response('<html>', { status: 200 }),
      '/backend-instances.json': () => json(doc(prod)),
    });
    const store = createInstanceStore(deps);
    expect(store.get().loading).toBe(true);
    await store.refresh();

    expect(fetched).toEqual([
      { url: `${BUILD_LIST}?ts=1700000000000`, cache: 'no-store' },
      { url: `${RELEASE_LIST}?ts=1700000000000`, cache: 'no-store' },
      { url: '/backend-instances.json?ts=1700000000000', cache: 'no-store' },
    ]);
    expect(store.get()).toEqual({
      list: { updated_at: '2026-01-25T22:37:33Z', instances: [instance({ version: '9.9' })] },
      loading: false,
    });
    expect(JSON.parse(window.localStorage.getItem(CACHE_KEY)!)).toEqual({
      updated_at: '2026-01-25T22:37:33Z',
      instances: [prod],
    });
  });

  it("asks the run's release host, then the program copy, and never the built-in hosts", async () => {
    const run = withRunAddresses(readBuildSettings({}), { releaseHost: 'http://127.0.0.1:4000' });
    const { deps, fetched } = fakeDeps({}, undefined, run);
    await createInstanceStore(deps).refresh();
    expect(fetched.map((f) => f.url)).toEqual([
      'http://127.0.0.1:4000/vellorand/backend-instances.json?ts=1700000000000',
      '/backend-instances.json?ts=1700000000000',
    ]);
  });

  it('starts from the cache and keeps the list when a document has no valid entry', async () => {
    window.localStorage.setItem(CACHE_KEY, JSON.stringify(doc(prod)));
    const { deps, fetched } = fakeDeps({ [BUILD_LIST]: () => json(doc({ id: 'x', display_name: 'X' })) });
    const store = createInstanceStore(deps);
    expect(store.get().list.instances.map((i) => i.id)).toEqual(['prod1']);
    expect(store.get().loading).toBe(false);
    await store.refresh();
    // The document parsed, so the chain stopped there; its entries were not usable.
    expect(fetched).toHaveLength(1);
    expect(store.get().list.instances.map((i) => i.id)).toEqual(['prod1']);
    expect(JSON.parse(window.localStorage.getItem(CACHE_KEY)!).instances).toEqual([prod]);
  });

  it('runs one version pass at a time and records failures as unknown', async () => {
    const pending: { address: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const lookup = (address: string) => new Promise((resolve, reject) => pending.push({ address, resolve, reject }));
    let served = doc(prod, beta);
    const { deps } = fakeDeps({ [BUILD_LIST]: () => json(served) }, lookup);
    const store = createInstanceStore(deps);

    const first = store.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(pending.map((p) => p.address)).toEqual([
      'https://api.vellorand.example',
      'https://api.beta.vellorand.example/',
    ]);
    expect(store.get().loading).toBe(true);

    served = doc(prod);
    const second = store.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(pending).toHaveLength(2);

    pending[0].resolve({ version: '1.0' });
    pending[1].reject('unreachable');
    await vi.advanceTimersByTimeAsync(0);
    expect(pending.map((p) => p.address).slice(2)).toEqual(['https://api.vellorand.example']);
    pending[2].resolve({ version: 'unknown', git_ref: 'main' });
    await Promise.all([first, second]);
    expect(store.get()).toEqual({
      list: { updated_at: '2026-01-25T22:37:33Z', instances: [instance({ version: 'main' })] },
      loading: false,
    });
  });

  it('fetches again on the refresh period until stopped', async () => {
    const { deps, fetched } = fakeDeps({ [BUILD_LIST]: () => json(doc(prod)) });
    const stop = createInstanceStore(deps).start();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetched).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(299_000);
    expect(fetched).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(fetched).toHaveLength(2);
    stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(fetched).toHaveLength(2);
  });
});

describe('version lookup', () => {
  afterEach(() => vi.useRealTimers());

  it('asks the program for the trimmed address without trailing slashes', async () => {
    const fake = installFakeBridge('main', { backend_get_version_for_url: () => ({ version: '2.1' }) });
    const fetchFn = vi.fn();
    await expect(
      defaultLookupVersion(' https://api.vellorand.example// ', { fetch: fetchFn, now: () => 1 }),
    ).resolves.toEqual({ version: '2.1' });
    expect(fake.callsOf('backend_get_version_for_url')).toEqual([{ baseUrl: 'https://api.vellorand.example' }]);
    expect(fetchFn).not.toHaveBeenCalled();
  });

  it('outside the program fetches /version and gives up after 8 seconds', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const fetchFn = vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((_resolve, reject) => {
          signal = init.signal ?? undefined;
          signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    );
    const lookup = defaultLookupVersion('https://api.vellorand.example/', {
      fetch: fetchFn as unknown as typeof fetch,
      now: () => 42,
    });
    const outcome = lookup.then(
      () => 'answered',
      () => 'abandoned',
    );
    expect(fetchFn.mock.calls[0][0]).toBe('https://api.vellorand.example/version?ts=42');
    expect(fetchFn.mock.calls[0][1]).toMatchObject({ cache: 'no-store' });
    await vi.advanceTimersByTimeAsync(7_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe('abandoned');
  });
});
