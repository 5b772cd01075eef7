// The history page's data: the pull, the list query, the device list and when each runs again.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, isInShell, type HistoryRecord, type SyncDeviceInfo } from '../../ipc';
import { loadBackendConfig } from '../../app/backendConfig';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { useBackendEvent, useLatest } from '../../app/hooks';
import { QUERY_DEBOUNCE_MS, buildListFilters, type FilterState } from './historyModel';

export interface HistoryList {
  rows: HistoryRecord[];
  loading: boolean;
  listError: ErrorNotice | null;
  pullError: ErrorNotice | null;
  devices: SyncDeviceInfo[];
  /** This computer's device id from the back-end configuration, null until known or when unset. */
  localDeviceId: string | null;
  refresh: () => Promise<void>;
  reloadDevices: () => Promise<void>;
}

function asDevices(value: unknown): SyncDeviceInfo[] {
  return Array.isArray(value)
    ? value.filter((d): d is SyncDeviceInfo => d !== null && typeof d === 'object' && typeof d.device_id === 'string')
    : [];
}

export function useHistoryList(filters: FilterState): HistoryList {
  const [rows, setRows] = useState<HistoryRecord[]>([]);
  // Outside the shell nothing is ever read.
  const [loading, setLoading] = useState(isInShell);
  const [listError, setListError] = useState<ErrorNotice | null>(null);
  const [pullError, setPullError] = useState<ErrorNotice | null>(null);
  const [devices, setDevices] = useState<SyncDeviceInfo[]>([]);
  const [localDeviceId, setLocalDeviceId] = useState<string | null>(null);
  const filtersRef = useLatest(filters);
  const localIdRef = useRef<Promise<string | null> | null>(null);
  // Only the latest query's answer is shown: an older one may arrive after it.
  const revision = useRef(0);

  const localId = useCallback(() => {
    localIdRef.current ??= loadBackendConfig()
      .then((config) => config?.device_id?.trim() || null)
      .catch(() => null)
      .then((id) => {
        setLocalDeviceId(id);
        return id;
      });
    return localIdRef.current;
  }, []);

  const query = useCallback(async () => {
    const current = ++revision.current;
    setLoading(true);
    try {
      const list = await invoke('history_list', { filters: buildListFilters(filtersRef.current, await localId()) });
      if (current !== revision.current) return;
      setRows(Array.isArray(list) ? list : []);
      setListError(null);
    } catch (error) {
      if (current === revision.current) setListError(classifyError(error));
    } finally {
      if (current === revision.current) setLoading(false);
    }
  }, [filtersRef, localId]);

  const reloadDevices = useCallback(async () => {
    try {
      setDevices(asDevices(await invoke('sync_list_devices')));
    } catch {
      setDevices([]);
    }
  }, []);

  // A promise chain: the opening load in the effect below sets no state before the pull answers.
  const refresh = useCallback((): Promise<void> => {
    if (!isInShell()) return Promise.resolve();
    return invoke('sync_pull')
      .then(
        () => setPullError(null),
        (error: unknown) => setPullError(classifyError(error)),
      )
      .then(query)
      .then(reloadDevices);
  }, [query, reloadDevices]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // The text and dates query again once the user pauses; the opening load covers the first render.
  const queried = useRef(JSON.stringify([filters.text, filters.startDate, filters.endDate]));
  useEffect(() => {
    const key = JSON.stringify([filters.text, filters.startDate, filters.endDate]);
    if (key === queried.current) return;
    const timer = setTimeout(() => {
      queried.current = key;
      void query();
    }, QUERY_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [filters.text, filters.startDate, filters.endDate, query]);

  useBackendEvent('history_updated', () => {
    if (!isInShell()) return;
    void query();
    void reloadDevices();
  });

  return { rows, loading, listError, pullError, devices, localDeviceId, refresh, reloadDevices };
}
