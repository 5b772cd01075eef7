// The service connection on the Preferences page: the loaded configuration, the address and
// credential fields, their delayed write, the connection test and the reset.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, isInShell, type BackendConfig } from '../../ipc';
import { BUILD_SETTINGS } from '../../app/buildSettings';
import { loadBackendConfig } from '../../app/backendConfig';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { useBackendEvent } from '../../app/hooks';
import { failureNotice } from './useSettingsGroup';

export const CONNECTION_SAVE_DELAY_MS = 600;
const LOAD_FALLBACK = 'Failed to load connection settings';
const SAVE_FALLBACK = 'Failed to save connection settings';

export type ConnectionTest =
  { state: 'idle' } | { state: 'checking' } | { state: 'ok' } | { state: 'error'; notice: ErrorNotice };

export function connectionDefaults(defaultAddress: string): BackendConfig {
  return {
    base_url: defaultAddress,
    api_key: '',
    device_id: null,
    device_platform: 'Windows',
    device_label: null,
    voice_profile_id: null,
    dual_profile_id: null,
    text_action_profile_id: null,
  };
}

/** The whole loaded configuration with the user's two fields: the back-end stores every null it gets. */
export function configToSave(loaded: BackendConfig, address: string, apiKey: string): BackendConfig {
  return { ...loaded, base_url: address.trim(), api_key: apiKey.trim() };
}

async function readDefaultAddress(): Promise<string> {
  if (!isInShell()) return BUILD_SETTINGS.productionUrl;
  try {
    const answer = await invoke('get_default_backend_url');
    return typeof answer === 'string' && answer.trim() !== '' ? answer.trim() : BUILD_SETTINGS.productionUrl;
  } catch {
    return BUILD_SETTINGS.productionUrl;
  }
}

interface Saved {
  address: string;
  apiKey: string;
}

export function useConnection() {
  const [defaultAddress, setDefaultAddress] = useState(BUILD_SETTINGS.productionUrl);
  const [config, setConfig] = useState<BackendConfig>(() => connectionDefaults(BUILD_SETTINGS.productionUrl));
  const [address, setAddressField] = useState(config.base_url);
  const [apiKey, setApiKeyField] = useState('');
  const [loaded, setLoaded] = useState(false);
  const [lastSaved, setLastSaved] = useState<number | null>(null);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [test, setTest] = useState<ConnectionTest>({ state: 'idle' });
  const fields = useRef<Saved>({ address: config.base_url, apiKey: '' });
  const configRef = useRef(config);
  const defaultRef = useRef(BUILD_SETTINGS.productionUrl);
  const saved = useRef<Saved | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const show = useCallback((next: BackendConfig, asSaved: boolean) => {
    configRef.current = next;
    setConfig(next);
    if (!asSaved) return;
    fields.current = { address: next.base_url ?? '', apiKey: next.api_key ?? '' };
    saved.current = { address: fields.current.address.trim(), apiKey: fields.current.apiKey.trim() };
    setAddressField(fields.current.address);
    setApiKeyField(fields.current.apiKey);
  }, []);

  const unsaved = () => {
    const last = saved.current;
    return !last || fields.current.address.trim() !== last.address || fields.current.apiKey.trim() !== last.apiKey;
  };

  const reload = useCallback(
    async (initial: boolean) => {
      try {
        const loadedConfig = await loadBackendConfig();
        const next = { ...connectionDefaults(defaultRef.current), ...loadedConfig };
        // A reread after a save takes the user's fields only when nothing of theirs is pending.
        show(next, initial || (timer.current === null && !unsaved()));
        if (initial) setLoaded(true);
      } catch (e) {
        if (initial) setError(failureNotice(e, LOAD_FALLBACK));
      }
    },
    [show],
  );

  useEffect(() => {
    void readDefaultAddress().then((value) => {
      defaultRef.current = value;
      setDefaultAddress(value);
      return reload(true);
    });
  }, [reload]);

  useBackendEvent('backend_config_updated', () => {
    if (isInShell()) void reload(false);
  });

  const write = useCallback(async (next: BackendConfig): Promise<boolean> => {
    try {
      await invoke('set_backend_config', { config: next });
      saved.current = { address: next.base_url, apiKey: next.api_key };
      configRef.current = next;
      setConfig(next);
      setLastSaved(Date.now());
      setError(null);
      return true;
    } catch (e) {
      setError(failureNotice(e, SAVE_FALLBACK));
      return false;
    }
  }, []);

  /** Writes the fields when they differ from what was last saved or loaded. */
  const saveIfChanged = useCallback(async (): Promise<boolean> => {
    if (!saved.current || !isInShell()) return true;
    if (!unsaved()) return true;
    return write(configToSave(configRef.current, fields.current.address, fields.current.apiKey));
  }, [write]);

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const edited = useCallback(() => {
    setTest({ state: 'idle' });
    cancelTimer();
    if (!saved.current) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      void saveIfChanged();
    }, CONNECTION_SAVE_DELAY_MS);
  }, [saveIfChanged]);

  useEffect(
    () => () => {
      if (timer.current === null) return;
      cancelTimer();
      void saveIfChanged();
    },
    [saveIfChanged],
  );

  const setAddress = useCallback(
    (value: string) => {
      fields.current = { ...fields.current, address: value };
      setAddressField(value);
      edited();
    },
    [edited],
  );

  const setApiKey = useCallback(
    (value: string) => {
      fields.current = { ...fields.current, apiKey: value };
      setApiKeyField(value);
      edited();
    },
    [edited],
  );

  const testConnection = useCallback(async () => {
    cancelTimer();
    setTest({ state: 'checking' });
    if (!(await saveIfChanged())) {
      setTest({ state: 'idle' });
      return;
    }
    try {
      await invoke('backend_health_check');
      await invoke('backend_list_profiles');
      setTest({ state: 'ok' });
    } catch (e) {
      setTest({ state: 'error', notice: classifyError(e) });
    }
  }, [saveIfChanged]);

  /** Back to the default address, no credential and no device label. */
  const reset = useCallback(async () => {
    cancelTimer();
    setTest({ state: 'idle' });
    const next: BackendConfig = { ...configRef.current, base_url: defaultAddress, api_key: '', device_label: null };
    fields.current = { address: defaultAddress, apiKey: '' };
    setAddressField(defaultAddress);
    setApiKeyField('');
    if (isInShell()) await write(next);
  }, [defaultAddress, write]);

  return {
    defaultAddress,
    config,
    address,
    apiKey,
    loaded,
    lastSaved,
    error,
    test,
    setAddress,
    setApiKey,
    testConnection,
    reset,
    dismissError: () => setError(null),
  };
}

export type Connection = ReturnType<typeof useConnection>;
