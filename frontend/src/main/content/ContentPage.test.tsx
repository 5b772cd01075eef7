import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { feedKey, readKey } from '../../app/content';
import type { Handler } from '../../test/fakeBridge';
import { flush, renderBadge, renderMain } from '../../test/views';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-12-15T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());

const ASSET = 'b'.repeat(64);
const NEWS = {
  slug: 'new-setting',
  revision_id: 4,
  kind: 'news',
  publish_at: '2026-12-14T10:00:00Z',
  title: 'Un nouveau réglage',
  documentation: { highlight: true, action: 'settings' },
};
const HELP = {
  slug: 'getting-started',
  revision_id: 12,
  kind: 'help',
  publish_at: '2026-01-05T09:00:00Z',
  title: 'Bien démarrer',
};
const CENTRE: Record<string, Handler> = {
  'plugin:app|version': () => '0.2.67',
  is_packaged_app: () => false,
  get_update_settings: () => ({ channel: 'stable' }),
  updater_check_channel: () => null,
  backend_content_cache_scope: () => 'scope1',
  backend_content_feed: () => ({ items: [NEWS, HELP] }),
  backend_content_item: (args) => ({
    ...(args.slug === NEWS.slug ? NEWS : HELP),
    body_markdown: `# Titre\n\nDu **texte**.\n\n![Le badge](asset:${ASSET})`,
    assets: [{ id: ASSET, filename: 'badge.svg', media_type: 'image/svg+xml' }],
  }),
  backend_content_asset_access: () => ({ url: 'http://127.0.0.1:9/content/assets/x/file' }),
};

const nav = (id: string) => document.querySelector<HTMLButtonElement>(`button[data-section="${id}"]`)!;

describe('help and news centre in the main view', () => {
  it('counts unread news in the sidebar, marks Preferences until visited, and opens "What\'s new" once', async () => {
    window.localStorage.setItem(readKey('scope1', 'stable'), '{}');
    const fake = await renderMain(CENTRE);
    expect(within(nav('contenu')).getByLabelText('Notifications non lues : 1')).toHaveTextContent('1');
    expect(nav('avance')).toHaveTextContent('Nouveau');

    const dialog = screen.getByRole('dialog', { name: 'Nouveautés' });
    expect(within(dialog).getByText('Un nouveau réglage')).toBeInTheDocument();
    expect(dialog.querySelector('img')).toHaveAttribute('src', 'http://127.0.0.1:9/content/assets/x/file');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Essayer' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Préférences');
    expect(fake.emitted).toContainEqual({
      event: 'content_center_read_updated',
      payload: { slug: 'new-setting', revisionId: 4 },
    });
    expect(within(nav('contenu')).queryByText('1')).toBeNull();

    fireEvent.click(nav('accueil'));
    expect(nav('avance')).not.toHaveTextContent('Nouveau');
    // A later load of the feed opens nothing more.
    fake.fire('backend_config_updated', { api_key_present: true });
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('lists the feed and opens an article with its image', async () => {
    const fake = await renderMain(CENTRE);
    fireEvent.click(nav('contenu'));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /Bien démarrer/ }));
    await flush();
    // One title: the body's own leading heading is not shown again under the feed's.
    const article = within(document.querySelector<HTMLElement>('.content-article')!);
    expect(article.getAllByRole('heading').map((h) => h.textContent)).toEqual(['Bien démarrer']);
    expect(article.queryByText('Titre')).toBeNull();
    expect(screen.getByText('texte').tagName).toBe('STRONG');
    expect(screen.getByRole('img', { name: 'Le badge' })).toHaveAttribute(
      'src',
      'http://127.0.0.1:9/content/assets/x/file',
    );
    expect(fake.callsOf('backend_content_asset_access')).toEqual([{ assetId: ASSET, channel: 'stable' }]);
    // The way back is named after the list it returns to.
    fireEvent.click(article.getByRole('button', { name: 'Aide & actualités' }));
    expect(screen.getByRole('button', { name: /Bien démarrer/ })).toBeInTheDocument();
  });

  it('shows the error state when the centre has no scope, leaving the rest of the page working', async () => {
    await renderMain({
      ...CENTRE,
      backend_content_cache_scope: () => Promise.reject('Command backend_content_cache_scope not found'),
    });
    fireEvent.click(nav('contenu'));
    await flush();
    expect(screen.getByText('Les actualités ne sont pas disponibles.')).toBeInTheDocument();
    fireEvent.click(nav('accueil'));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Prêt à dicter');
  });
});

describe('badge help button', () => {
  const BADGE: Record<string, Handler> = {
    backend_content_cache_scope: () => 'scope1',
    get_update_settings: () => ({ channel: 'stable' }),
  };

  it('shows a dot while unread news exist, and drops it when the item is read', async () => {
    window.localStorage.setItem(
      feedKey('scope1', 'stable', 'fr'),
      JSON.stringify({ version: 1, fetchedAt: Date.now() - 60_000, items: [NEWS, HELP] }),
    );
    window.localStorage.setItem(readKey('scope1', 'stable'), '{}');
    const fake = await renderBadge(BADGE);
    expect(screen.getByRole('button', { name: 'Notifications non lues : 1' })).toBeInTheDocument();
    expect(screen.getByTestId('badge-unread-dot')).toBeInTheDocument();

    window.localStorage.setItem(readKey('scope1', 'stable'), JSON.stringify({ 'new-setting': 4 }));
    fake.fire('content_center_read_updated', { slug: 'new-setting', revisionId: 4 });
    expect(screen.queryByTestId('badge-unread-dot')).toBeNull();
    expect(screen.getByRole('button', { name: 'Aide & actualités' })).toBeInTheDocument();
  });

  it('follows the main window through the storage event', async () => {
    window.localStorage.setItem(
      feedKey('scope1', 'stable', 'fr'),
      JSON.stringify({ version: 1, fetchedAt: Date.now() - 60_000, items: [NEWS] }),
    );
    await renderBadge(BADGE);
    expect(screen.queryByTestId('badge-unread-dot')).toBeNull();
    window.localStorage.setItem(readKey('scope1', 'stable'), '{}');
    fireEvent(window, new StorageEvent('storage', { key: readKey('scope1', 'stable') }));
    expect(screen.getByTestId('badge-unread-dot')).toBeInTheDocument();
  });
});
