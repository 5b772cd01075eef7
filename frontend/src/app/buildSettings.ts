// Addresses and periods fixed when the page is built (Vite variables, VITE_VELLORAND_*), with the
// values of the official build as defaults.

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
    instanceRefreshSeconds: instanceRefreshSeconds(env.VITE_VELLORAND_INSTANCE_REFRESH_SECONDS),
    supportUrl: text(env.VITE_VELLORAND_SUPPORT_URL, DEFAULT_SUPPORT_URL),
    privacyUrl: text(env.VITE_VELLORAND_PRIVACY_URL, DEFAULT_PRIVACY_URL),
    legalUrl: text(env.VITE_VELLORAND_LEGAL_URL, DEFAULT_LEGAL_URL),
  };
}

export const BUILD_SETTINGS: BuildSettings = readBuildSettings(import.meta.env as Record<string, unknown>);
