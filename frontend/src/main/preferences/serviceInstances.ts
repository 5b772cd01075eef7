// The list of known service instances: read from the page's cache, fetched from the release host
// (falling back to the copy the program serves), refreshed periodically, each instance's version
// looked up.
import { invoke, isInShell } from '../../ipc';
import { BUILD_SETTINGS, type BuildSettings } from '../../app/buildSettings';
import { STORAGE_KEYS, readJson, writeJson } from '../../app/storage';
import { createListeners } from '../../app/listeners';

export interface ServiceInstance {
  id: string;
  display_name: string;
  address: string;
  tags?: string[];
  version: string | null;
}

export interface InstanceList {
  updated_at: string | null;
  instances: ServiceInstance[];
}

export interface InstancesState {
  list: InstanceList;
  /** True while the list is empty or versions are being looked up. */
  loading: boolean;
}

export const LOCAL_INSTANCE_LIST_URL = '/backend-instances.json';
const OUTSIDE_SHELL_VERSION_TIMEOUT_MS = 8000;

const trimmedText = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : null;

function readInstance(value: unknown): ServiceInstance | null {
  if (value === null || typeof value !== 'object') return null;
  const raw = value as Record<string, unknown>;
  const id = trimmedText(raw.id);
  const display_name = trimmedText(raw.display_name);
  const address = trimmedText(raw.address);
  if (!id || !display_name || !address) return null;
  const instance: ServiceInstance = { id, display_name, address, version: null };
  if (Array.isArray(raw.tags)) {
    const tags = raw.tags.map(trimmedText).filter((t): t is string => t !== null);
    if (tags.length > 0) instance.tags = tags;
  }
  return instance;
}

/** The instances of a list document; null when it holds no valid instance. */
export function parseInstanceDocument(doc: unknown): InstanceList | null {
  if (doc === null || typeof doc !== 'object') return null;
  const raw = doc as Record<string, unknown>;
  if (!Array.isArray(raw.instances)) return null;
  const instances = raw.instances.map(readInstance).filter((i): i is ServiceInstance => i !== null);
  if (instances.length === 0) return null;
  return { updated_at: typeof raw.updated_at === 'string' ? raw.updated_at : null, instances };
}

/** Trimmed, without trailing slashes: the form the version lookup sends. */
export function baseAddress(address: string): string {
  return address.trim().replace(/\/+$/, '');
}

/** The instance whose address is the given one, ignoring trailing slashes and letter case. */
export function selectedInstance(instances: ServiceInstance[], address: string): ServiceInstance | null {
  const wanted = baseAddress(address).toLowerCase();
  return instances.find((i) => baseAddress(i.address).toLowerCase() === wanted) ?? null;
}

export function instanceLabel(instance: ServiceInstance): string {
  let label = instance.display_name;
  if (instance.version && instance.version !== 'unknown') label += ` · ${instance.version}`;
  if (instance.tags && instance.tags.length > 0) label += ` (${instance.tags.join(', ')})`;
  return label;
}

const usableVersion = (value: unknown): string | null => {
  const text = trimmedText(value);
  return text && text !== 'unknown' ? text : null;
};

/** The version an instance answered: "version", else "git_ref", each unless empty or "unknown". */
export function versionFromAnswer(answer: unknown): string | null {
  let value = answer;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (value === null || typeof value !== 'object') return null;
  const raw = value as Record<string, unknown>;
  return usableVersion(raw.version) ?? usableVersion(raw.git_ref);
}

export function withCacheBuster(url: string, now: number): string {
  return `${url}${url.includes('?') ? '&' : '?'}ts=${now}`;
}

/** The addresses tried in order; the build's (or the run's) own list first, the program's copy last. */
export function instanceListUrls(
  settings: Pick<BuildSettings, 'instanceListUrl' | 'fallbackInstanceListUrl'>,
): string[] {
  const urls = [settings.instanceListUrl, settings.fallbackInstanceListUrl, LOCAL_INSTANCE_LIST_URL];
  return urls.filter((url, i) => urls.indexOf(url) === i);
}

export interface InstanceDeps {
  fetch: typeof fetch;
  now: () => number;
  settings: Pick<BuildSettings, 'instanceListUrl' | 'fallbackInstanceListUrl' | 'instanceRefreshSeconds'>;
  lookupVersion: (address: string) => Promise<unknown>;
}

/**
 * The first document that answers with a success status and parses as JSON; undefined when none
 * does. A document that parses ends the chain even when it holds no valid instance.
 */
export async function fetchInstanceDocument(deps: Pick<InstanceDeps, 'fetch' | 'now' | 'settings'>): Promise<unknown> {
  for (const url of instanceListUrls(deps.settings)) {
    try {
      const response = await deps.fetch(withCacheBuster(url, deps.now()), { cache: 'no-store' });
      if (!response.ok) continue;
      return JSON.parse(await response.text());
    } catch {
      /* unreachable or not JSON: try the next address */
    }
  }
  return undefined;
}

/** Asks the program (or, outside it, the instance itself) for an instance's version. */
export async function defaultLookupVersion(
  address: string,
  deps: Pick<InstanceDeps, 'fetch' | 'now'>,
): Promise<unknown> {
  const base = baseAddress(address);
  if (isInShell()) return invoke('backend_get_version_for_url', { baseUrl: base });
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), OUTSIDE_SHELL_VERSION_TIMEOUT_MS);
  try {
    const response = await deps.fetch(withCacheBuster(`${base}/version`, deps.now()), {
      cache: 'no-store',
      signal: controller.signal,
    });
    if (!response.ok) return null;
    return await response.text();
  } finally {
    clearTimeout(timer);
  }
}

export function defaultInstanceDeps(): InstanceDeps {
  const base = { fetch: (...args: Parameters<typeof fetch>) => fetch(...args), now: () => Date.now() };
  return { ...base, settings: BUILD_SETTINGS, lookupVersion: (address) => defaultLookupVersion(address, base) };
}

function readCache(): InstanceList {
  return parseInstanceDocument(readJson(STORAGE_KEYS.backendInstances)) ?? { updated_at: null, instances: [] };
}

function writeCache(list: InstanceList): void {
  writeJson(STORAGE_KEYS.backendInstances, {
    updated_at: list.updated_at,
    instances: list.instances.map(({ id, display_name, address, tags }) => ({
      id,
      display_name,
      address,
      tags: tags ?? [],
    })),
  });
}

export interface InstanceStore {
  get(): InstancesState;
  subscribe(listener: () => void): () => void;
  /** Fetches now and then on the refresh period; returns the stop function. */
  start(): () => void;
  refresh(): Promise<void>;
}

export function createInstanceStore(deps: InstanceDeps = defaultInstanceDeps()): InstanceStore {
  let list = readCache();
  let lookupRunning = false;
  let lookupAgain = false;
  let state: InstancesState = { list, loading: list.instances.length === 0 };
  const listeners = createListeners();

  const publish = () => {
    state = { list, loading: list.instances.length === 0 || lookupRunning };
    listeners.notify();
  };

  // One pass at a time: a list that arrives meanwhile is looked up when the running pass ends.
  const lookupVersions = async () => {
    if (lookupRunning) {
      lookupAgain = true;
      return;
    }
    lookupRunning = true;
    publish();
    try {
      do {
        lookupAgain = false;
        const pass = list;
        const versions = await Promise.all(
          pass.instances.map((i) => deps.lookupVersion(i.address).then(versionFromAnswer, () => null)),
        );
        if (list === pass) {
          list = { ...pass, instances: pass.instances.map((i, n) => ({ ...i, version: versions[n] })) };
        }
      } while (lookupAgain);
    } finally {
      lookupRunning = false;
      publish();
    }
  };

  const refresh = async () => {
    const fetched = parseInstanceDocument(await fetchInstanceDocument(deps));
    if (!fetched) return;
    list = fetched;
    writeCache(fetched);
    publish();
    await lookupVersions();
  };

  return {
    get: () => state,
    subscribe: listeners.subscribe,
    refresh,
    start() {
      void refresh();
      const seconds = deps.settings.instanceRefreshSeconds;
      if (seconds <= 0) return () => {};
      const timer = setInterval(() => void refresh(), seconds * 1000);
      return () => clearInterval(timer);
    },
  };
}
