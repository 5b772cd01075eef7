// Addresses and periods fixed when the page is built (Vite variables, VITE_VELLORAND_*), with the
// values of the official build as defaults; the service addresses the program was given for this run,
// which it hands over in the window's document, take the place of the built ones.

export const DEFAULT_PRODUCTION_URL = 'https://api.vellorand.example';
export const DEFAULT_RELEASE_HOST = 'https://releases.vellorand.example';
export const DEFAULT_SUPPORT_URL = 'https://vellorand.example/support';
export const DEFAULT_PRIVACY_URL = 'https://vellorand.example/privacy';
export const DEFAULT_LEGAL_URL = 'https://vellorand.example/legal';
export const INSTANCE_LIST_PATH = '/vellorand/backend-instances.json';
export const DEFAULT_INSTANCE_REFRESH_SECONDS = 300;
const MIN_INSTANCE_REFRESH_SECONDS = 30;

export interface BuildSettings {
  productionUrl: string;
  releaseHost: string;
  instanceListUrl: string;
  /** Tried after `instanceListUrl`: the built-in release host's list, or the run's release host's. */
  fallbackInstanceListUrl: string;
  /** 0 turns the periodic refresh of the instance list off. */
  instanceRefreshSeconds: number;
  /** The service's web pages that the About section opens in the system browser. */
  supportUrl: string;
  privacyUrl: string;
  legalUrl: string;
}

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' && value.trim() !== '' ? value.trim().replace(/\/+$/, '') : fallback;
}

/** The refresh period: a positive value under the floor counts as the floor, 0 turns it off. */
export function instanceRefreshSeconds(value: unknown): number {
  const raw = typeof value === 'string' ? value.trim() : value;
  if (raw === undefined || raw === null || raw === '') return DEFAULT_INSTANCE_REFRESH_SECONDS;
  const seconds = Number(raw);
  if (!Number.isFinite(seconds) || seconds < 0) return DEFAULT_INSTANCE_REFRESH_SECONDS;
  if (seconds === 0) return 0;
  return Math.max(MIN_INSTANCE_REFRESH_SECONDS, seconds);
}

export function readBuildSettings(env: Record<string, unknown>): BuildSettings {
  const releaseHost = text(env.VITE_VELLORAND_RELEASE_HOST, DEFAULT_RELEASE_HOST);
  return {
    productionUrl: text(env.VITE_VELLORAND_PRODUCTION_URL, DEFAULT_PRODUCTION_URL),
    releaseHost,
    instanceListUrl: text(env.VITE_VELLORAND_INSTANCE_LIST_URL, releaseHost + INSTANCE_LIST_PATH),
    fallbackInstanceListUrl: DEFAULT_RELEASE_HOST + INSTANCE_LIST_PATH,
    instanceRefreshSeconds: instanceRefreshSeconds(env.VITE_VELLORAND_INSTANCE_REFRESH_SECONDS),
    supportUrl: text(env.VITE_VELLORAND_SUPPORT_URL, DEFAULT_SUPPORT_URL),
    privacyUrl: text(env.VITE_VELLORAND_PRIVACY_URL, DEFAULT_PRIVACY_URL),
    legalUrl: text(env.VITE_VELLORAND_LEGAL_URL, DEFAULT_LEGAL_URL),
  };
}

/** The service addresses the program was given for this run; each one absent leaves the built one. */
export interface RunAddresses {
  serviceUrl?: string;
  releaseHost?: string;
}

/** The element of the window's document through which the program hands over the run's addresses. */
export const RUN_ADDRESSES_META = 'vellorand-run-addresses';

/** The run's addresses from the document: its element's JSON ("service_url", "release_host"). */
export function readRunAddresses(doc: Pick<Document, 'querySelector'> | undefined): RunAddresses {
  const content = doc?.querySelector(`meta[name="${RUN_ADDRESSES_META}"]`)?.getAttribute('content');
  if (!content) return {};
  let raw: unknown;
  try {
    raw = JSON.parse(content);
  } catch {
    return {};
  }
  if (raw === null || typeof raw !== 'object') return {};
  const given = raw as Record<string, unknown>;
  const run: RunAddresses = {};
  const serviceUrl = text(given.service_url, '');
  const releaseHost = text(given.release_host, '');
  if (serviceUrl) run.serviceUrl = serviceUrl;
  if (releaseHost) run.releaseHost = releaseHost;
  return run;
}

/**
 * The build's settings with the run's addresses in their place: its service stands for the production
 * service, and its release host serves the instance list and the release notes, with no other list
 * tried before the program's own copy.
 */
export function withRunAddresses(build: BuildSettings, run: RunAddresses): BuildSettings {
  const settings = { ...build };
  if (run.serviceUrl) settings.productionUrl = run.serviceUrl;
  if (run.releaseHost) {
    settings.releaseHost = run.releaseHost;
    settings.instanceListUrl = run.releaseHost + INSTANCE_LIST_PATH;
    settings.fallbackInstanceListUrl = settings.instanceListUrl;
  }
  return settings;
}

export const BUILD_SETTINGS: BuildSettings = withRunAddresses(
  readBuildSettings(import.meta.env as Record<string, unknown>),
  readRunAddresses(globalThis.document),
);
