import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { LANGUAGES, loadLanguage, refreshLanguage } from '../i18n';

// What findBy… and waitFor wait for ends as soon as it shows; their bound only has to hold on a busy machine.
configure({ asyncUtilTimeout: 30_000 });

// Tests see a French system unless they say otherwise, as the program's default users do.
function setBrowserLanguages(languages: string[]) {
  Object.defineProperty(window.navigator, 'languages', { value: languages, configurable: true });
  Object.defineProperty(window.navigator, 'language', { value: languages[0], configurable: true });
}

// Every dictionary fetched once, so that tests switch languages at once as a page does after the fetch.
beforeAll(async () => {
  await Promise.all(LANGUAGES.map(loadLanguage));
});

beforeEach(() => {
  // The error classifier reports to the developer console; keep test output readable.
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  setBrowserLanguages(['fr-FR', 'fr']);
  void refreshLanguage();
  // Nothing leaves the machine: a test that needs answers stubs fetch itself.
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => Promise.reject(new TypeError('network disabled in tests'))),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__VELLORAND_BRIDGE__;
  window.localStorage.clear();
});

export { setBrowserLanguages };
