import { fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILD_SETTINGS } from '../../app/buildSettings';
import { setLanguageOverride, type Language } from '../../i18n';
import type { Handler } from '../../test/fakeBridge';
import { flush, renderMain } from '../../test/views';
import { MARK_MS } from './AboutPage';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const ABOUT: Record<string, Handler> = {
  'plugin:app|version': () => '0.2.67',
  is_packaged_app: () => false,
  get_update_settings: () => ({ channel: 'stable' }),
  updater_check_channel: () => ({
    channel: 'stable',
    allowDowngrades: true,
    currentVersion: '0.2.67',
    version: '0.2.71',
    date: null,
    body: null,
    rawJson: {},
  }),
  backend_get_version: () => ({ version: '0.1.0-dev', build_tag: 'svc', build_run_id: '9', git_sha: 'abcdef0123' }),
  get_runtime_identity: () => ({ git_ref: 'v0.2.67', build_run_id: '812', git_sha: '0123456789' }),
  clipboard_copy: () => null,
  open_log_folder: () => {
    throw 'no log folder';
  },
  open_external_url: () => null,
};

async function openAbout(overrides: Record<string, Handler> = {}) {
  const fake = await renderMain({ ...ABOUT, ...overrides });
  fireEvent.click(document.querySelector('button[data-section="apropos"]')!);
  await flush();
  return fake;
}

const text = (testId: string) => screen.getByTestId(testId).textContent;

describe('About section', () => {
  it('shows only the store notice for a packaged installation, which is never checked', async () => {
    const fake = await openAbout({ is_packaged_app: () => true });
    expect(screen.getByText('Mises à jour via le Microsoft Store')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Rechercher une mise à jour' })).toBeNull();
    expect(screen.queryByRole('group', { name: 'Canal de mise à jour' })).toBeNull();
    expect(fake.callsOf('updater_check_channel')).toEqual([]);
  });

  it('shows the versions, the builds and the update found', async () => {
    await openAbout();
    expect(text('about-installed-version')).toBe('0.2.67 Stable');
    expect(text('about-latest-version')).toBe('0.2.71 Stable');
    expect(text('about-service-version')).toBe('0.1.0-dev');
    expect(screen.getByText('svc · run 9 · abcdef0')).toBeInTheDocument();
    expect(text('about-app-build')).toBe('v0.2.67 · run 812 · 0123456');
    expect(text('about-service-status')).toBe('En ligne');
    expect(text('about-update-status')).toBe('Mise à jour 0.2.71 disponible');
    expect(screen.getByRole('button', { name: 'Installer la mise à jour' })).toBeInTheDocument();
  });

  it('copies the diagnostics and shows each result mark for 2.5 s', async () => {
    const fake = await openAbout({ backend_get_version: () => Promise.reject('offline') });
    fireEvent.click(screen.getByRole('button', { name: 'Copier les informations de diagnostic' }));
    await flush();
    const copied = String(fake.callsOf('clipboard_copy')[0].text).split('\n');
    expect(copied.slice(0, 8)).toEqual([
      'App version: 0.2.67',
      'Installed channel: stable',
      'Configured channel: stable',
      'Latest version: 0.2.71',
      'App build: v0.2.67 · run 812 · 0123456',
      'Service version: Indisponible',
      'Service build: Indisponible',
      'Service status: Hors ligne',
    ]);
    expect(copied[8]).toMatch(/^Timestamp \(UTC\): \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(screen.getByText('Informations copiées')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Ouvrir le dossier des journaux' }));
    await flush();
    expect(screen.getByText('Impossible d’ouvrir le dossier des journaux.')).toBeInTheDocument();
    await flush(MARK_MS);
    expect(screen.queryByText('Informations copiées')).toBeNull();
    expect(screen.queryByText('Impossible d’ouvrir le dossier des journaux.')).toBeNull();
  });

  it('opens the support, privacy and legal pages in the browser', async () => {
    const fake = await openAbout();
    for (const name of ['Contacter l’assistance', 'Politique de confidentialité', 'Mentions légales']) {
      fireEvent.click(screen.getByRole('button', { name }));
    }
    await flush();
    expect(fake.callsOf('open_external_url')).toEqual([
      { url: BUILD_SETTINGS.supportUrl },
      { url: BUILD_SETTINGS.privacyUrl },
      { url: BUILD_SETTINGS.legalUrl },
    ]);
  });

  it('shows a failed installation as the update error with a retry', async () => {
    const fake = await openAbout({
      updater_install_channel: () => Promise.reject('Failed to install update: the signature does not match'),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Installer la mise à jour' }));
    await flush();
    // Said once, in the page's language; the back-end's own words wait in the folded details.
    expect(text('about-update-error').split('La mise à jour a échoué.')).toHaveLength(2);
    expect(screen.getByTestId('about-update-error').querySelector('details pre')).toHaveTextContent(
      'Failed to install update: the signature does not match',
    );
    expect(screen.queryByTestId('about-update-line')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await flush();
    expect(fake.callsOf('updater_check_channel')).toHaveLength(2);
    expect(screen.queryByTestId('about-update-error')).toBeNull();
  });

  it('says once, as information, that a development run installs no updates, and offers no install again', async () => {
    const fake = await openAbout({
      updater_install_channel: () => Promise.reject('Updates cannot be installed from a development build.'),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Installer la mise à jour' }));
    await flush();
    // Not a failed update: the status still offers it, no red notice, no retry, the refusal said once.
    expect(screen.queryByTestId('about-update-error')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(text('about-update-status')).not.toContain('La mise à jour a échoué.');
    const page = document.body.textContent ?? '';
    expect(page.split('Une version de développement n’installe pas de mises à jour.')).toHaveLength(2);
    expect(screen.getByTestId('update-dev-run')).toHaveAttribute('role', 'status');
    expect(screen.queryByRole('button', { name: 'Installer la mise à jour' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Réessayer' })).toBeNull();
    expect(fake.callsOf('updater_install_channel')).toHaveLength(1);
  });

  // The default run's first check, before the feed was reachable: said in the page's language, and the
  // version beside it is the last one known, not an answer.
  it.each<[Language, string, string]>([
    ['fr', 'La recherche de mise à jour a échoué.', 'Dernière version connue'],
    ['de', 'Die Suche nach Updates ist fehlgeschlagen.', 'Letzte bekannte Version'],
  ])('says a failed check in %s and labels the version as the last known', async (lang, failed, label) => {
    await setLanguageOverride(lang);
    try {
      const cause = 'Failed to check updates: Could not resolve host: releases.vellorand.example';
      await openAbout({ updater_check_channel: () => Promise.reject(cause) });
      const error = screen.getByTestId('about-update-error');
      expect(error.firstElementChild?.textContent).toContain(failed);
      expect(error.textContent?.replace(error.querySelector('details')?.textContent ?? '', '')).not.toContain(
        'Failed to check updates',
      );
      expect(error.querySelector('details pre')).toHaveTextContent(cause);
      expect(screen.getByTestId('about-latest-version').previousElementSibling).toHaveTextContent(label);
      expect(text('about-latest-version')).toContain('0.2.67');
    } finally {
      await setLanguageOverride(null);
    }
  });

  it('labels the latest version as such once a check answered', async () => {
    await openAbout();
    expect(screen.getByTestId('about-latest-version').previousElementSibling).toHaveTextContent('Dernière version');
    expect(screen.getByTestId('about-latest-version').previousElementSibling).not.toHaveTextContent('connue');
  });
});
