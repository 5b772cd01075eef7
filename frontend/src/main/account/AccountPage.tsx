// The "compte" section: how this device is signed in, its name, the account's profiles, sign-in and sign-out.
import { useCallback, useEffect, useState } from 'react';
import type { BackendConfig, ServiceProfile } from '../../ipc';
import { useI18n, type MessageKey } from '../../i18n';
import { credentialKind, loadBackendConfig, type CredentialKind } from '../../app/backendConfig';
import { useConfirm } from '../../app/ConfirmDialog';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { useBackendEvent } from '../../app/hooks';
import { profileName } from '../../app/profiles';
import { signOut } from './account';
import { SignInForm } from './SignInForm';

const KIND_LABELS: Record<CredentialKind, MessageKey> = {
  'device-token': 'account.deviceToken',
  'legacy-key': 'account.legacyApiKey',
  none: 'account.noSession',
};

interface Props {
  profiles: ServiceProfile[];
  profilesLoaded: boolean;
  onReloadProfiles: () => Promise<unknown>;
}

export function AccountPage({ profiles, profilesLoaded, onReloadProfiles }: Props) {
  const { t, labelled } = useI18n();
  const { confirm } = useConfirm();
  const [config, setConfig] = useState<BackendConfig | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<MessageKey | null>(null);
  const [notice, setNotice] = useState<ErrorNotice | null>(null);

  // State changes only once the configuration is read: the opening load runs from an effect.
  const fetchConfig = useCallback(
    () =>
      loadBackendConfig().then(
        async (loaded) => {
          setConfig(loaded);
          if (credentialKind(loaded?.api_key) !== 'none') await onReloadProfiles().catch(() => {});
          setLoading(false);
        },
        (error: unknown) => {
          setConfig(null);
          setNotice(classifyError(error));
          setLoading(false);
        },
      ),
    [onReloadProfiles],
  );
  const refresh = () => {
    setLoading(true);
    return fetchConfig();
  };

  useEffect(() => {
    void fetchConfig();
  }, [fetchConfig]);
  useBackendEvent('backend_config_updated', () => {
    loadBackendConfig().then(setConfig, () => {});
  });

  const kind = credentialKind(config?.api_key);

  const logout = async () => {
    if (!config) return;
    const ok = await confirm({ title: t('account.logout'), confirmLabel: t('account.logout'), danger: true });
    if (!ok) return;
    setBusy(true);
    setMessage(null);
    setNotice(null);
    try {
      setMessage(await signOut(config));
      setConfig({ ...config, api_key: '' });
    } catch (error) {
      setNotice(classifyError(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="page account-page" aria-labelledby="account-title">
      <header className="page-header">
        <h1 id="account-title">{t('account.title')}</h1>
        <p className="subtitle">{t('account.subtitle')}</p>
      </header>
      <div className="card account-summary" data-credential={kind}>
        {loading && config === null ? (
          <p className="hint">{t('account.loading')}</p>
        ) : (
          <>
            <p className="account-kind">
              <strong>{t(kind === 'none' ? 'account.disconnected' : 'account.connected')}</strong> ·{' '}
              {t(KIND_LABELS[kind])}
            </p>
            {kind === 'none' && <p className="hint">{t('account.noSessionHint')}</p>}
            <p>
              {labelled('account.device', '')}
              <span className="device-label">{config?.device_label ?? '—'}</span>
            </p>
            {kind !== 'none' && (
              <div className="account-profiles">
                <p>{t('account.profiles')}</p>
                {!profilesLoaded ? (
                  <p className="hint">{t('account.unavailable')}</p>
                ) : profiles.length === 0 ? (
                  <p className="hint">{t('account.noProfiles')}</p>
                ) : (
                  <ul>
                    {profiles.map((p) => (
                      <li key={p.id}>{profileName(p, t)}</li>
                    ))}
                  </ul>
                )}
              </div>
            )}
          </>
        )}
        <div className="result-actions">
          <button type="button" onClick={() => void refresh()} disabled={loading}>
            {t('account.refresh')}
          </button>
          {kind !== 'none' && (
            <button type="button" className="danger" onClick={() => void logout()} disabled={busy}>
              {t('account.logout')}
            </button>
          )}
        </div>
        {message && (
          <p className="note" role="status">
            {t(message)}
          </p>
        )}
        {notice && <ErrorNoticeView notice={notice} onDismiss={() => setNotice(null)} />}
      </div>
      {kind === 'none' && !loading && (
        <section className="card" aria-labelledby="login-title">
          <h2 id="login-title">{t('account.loginTitle')}</h2>
          <SignInForm
            onSignedIn={() => {
              setMessage('account.loginWizardDone');
              void refresh();
            }}
          />
        </section>
      )}
    </section>
  );
}
