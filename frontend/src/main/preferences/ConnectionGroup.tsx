// The service connection: server choice among the known instances, address, credential, device name.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { invoke, isInShell } from '../../ipc';
import { useI18n } from '../../i18n';
import { useConfirm } from '../../app/ConfirmDialog';
import type { ErrorNotice } from '../../app/errors';
import { CredentialQr } from './CredentialQr';
import { instanceLabel, selectedInstance, type InstanceStore } from './serviceInstances';
import { useConnection, type ConnectionTest } from './useConnection';
import { failureNotice } from './useSettingsGroup';
import { Field, Group, GroupNotice, LastSaved } from './parts';

const CUSTOM = 'custom';
const COPIED_MS = 1500;

function TestStatus({ test }: { test: ConnectionTest }) {
  const { t } = useI18n();
  if (test.state === 'checking') return <p className="hint connection-test">{t('settings.testing')}</p>;
  if (test.state === 'ok') return <p className="connection-test ok">{t('settings.connectionOk')}</p>;
  if (test.state === 'error') {
    const { notice } = test;
    const message = notice.messageKey ? t(notice.messageKey) : notice.message || t('errors.unknown');
    return (
      <p className="connection-test error" role="alert">
        {message} {t(notice.hintKey)}
      </p>
    );
  }
  return <p className="hint connection-test">{t('settings.connectionIdle')}</p>;
}

/** Where the credential is kept; a machine without a secure store keeps it only for the session. */
function useStorageMode(): string | null {
  const [mode, setMode] = useState<string | null>(null);
  useEffect(() => {
    if (!isInShell()) return;
    invoke('get_api_key_storage_mode')
      .then((answer) => setMode(typeof answer === 'string' ? answer : null))
      .catch(() => setMode(null));
  }, []);
  return mode;
}

export function ConnectionGroup({ instances }: { instances: InstanceStore }) {
  const { t } = useI18n();
  const { confirm } = useConfirm();
  const connection = useConnection();
  const list = useSyncExternalStore(instances.subscribe, instances.get, instances.get);
  const storageMode = useStorageMode();
  const [revealed, setRevealed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState<ErrorNotice | null>(null);
  const selected = selectedInstance(list.list.instances, connection.address);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const chooseServer = (id: string) => {
    if (id === CUSTOM) return;
    const instance = list.list.instances.find((i) => i.id === id);
    if (instance) connection.setAddress(instance.address);
  };

  const copyKey = async () => {
    try {
      await invoke('clipboard_copy', { text: connection.apiKey.trim() });
      setCopyError(null);
      setCopied(true);
    } catch (e) {
      setCopyError(failureNotice(e, t('errors.unknown')));
    }
  };

  const reset = async () => {
    const ok = await confirm({
      title: t('settings.backendResetConfirmTitle'),
      body: t('settings.backendResetConfirmBody'),
    });
    if (ok) await connection.reset();
  };

  return (
    <Group
      id="connection"
      title={t('settings.connectionTitle')}
      subtitle={t('settings.connectionSubtitle')}
      loaded={connection.loaded}
    >
      <GroupNotice notice={connection.error} onDismiss={connection.dismissError} />
      <Field label={t('settings.backendInstance')}>
        <select
          name="backend_instance"
          value={selected?.id ?? CUSTOM}
          aria-busy={list.loading}
          onChange={(e) => chooseServer(e.target.value)}
        >
          <option value={CUSTOM}>{t('settings.backendCustom')}</option>
          {list.list.instances.map((instance) => (
            <option key={instance.id} value={instance.id}>
              {instanceLabel(instance)}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t('settings.serverAddress')}>
        <input
          type="url"
          name="base_url"
          placeholder={connection.defaultAddress}
          value={connection.address}
          onChange={(e) => connection.setAddress(e.target.value)}
        />
      </Field>
      <div className="field-row">
        <button
          type="button"
          name="test_backend"
          disabled={connection.test.state === 'checking'}
          onClick={() => void connection.testConnection()}
        >
          {t('settings.testBackend')}
        </button>
        <TestStatus test={connection.test} />
      </div>
      <Field label={t('settings.apiKey')}>
        <input
          type={revealed ? 'text' : 'password'}
          name="api_key"
          autoComplete="off"
          spellCheck={false}
          placeholder={t('settings.apiKeyPlaceholder')}
          value={connection.apiKey}
          onChange={(e) => connection.setApiKey(e.target.value)}
        />
      </Field>
      {storageMode !== null && (
        <p className={storageMode === 'memory' ? 'hint storage-warning' : 'hint'} data-storage-mode={storageMode}>
          {t(storageMode === 'memory' ? 'settings.apiKeyStorageWarning' : 'settings.apiKeyStorageKeychain')}
        </p>
      )}
      <div className="field-row">
        <button type="button" name="api_key_reveal" onClick={() => setRevealed((v) => !v)}>
          {t(revealed ? 'settings.apiKeyHide' : 'settings.apiKeyShow')}
        </button>
        <button
          type="button"
          name="api_key_copy"
          disabled={connection.apiKey.trim() === ''}
          onClick={() => void copyKey()}
        >
          {t(copied ? 'settings.apiKeyCopied' : 'settings.apiKeyCopy')}
        </button>
      </div>
      <GroupNotice notice={copyError} onDismiss={() => setCopyError(null)} />
      <CredentialQr apiKey={connection.apiKey} />
      <Field label={t('settings.deviceName')}>
        <input
          type="text"
          name="device_label"
          readOnly
          value={connection.config.device_label ?? ''}
          placeholder={t('settings.deviceNamePlaceholder')}
        />
      </Field>
      <div className="group-actions">
        <button type="button" name="backend_reset" onClick={() => void reset()}>
          {t('settings.backendReset')}
        </button>
      </div>
      <LastSaved at={connection.lastSaved} labelKey="settings.backendLastSaved" />
    </Group>
  );
}
