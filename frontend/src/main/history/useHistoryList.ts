// The history page's data: the pull, the list query page by page, the device list and when each runs again.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, isInShell, type HistoryRecord, type SyncDeviceInfo } from '../../ipc';
import { loadBackendConfig } from '../../app/backendConfig';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { useBackendEvent, useLatest } from '../../app/hooks';
import {
  LIST_LIMIT,
  QUERY_DEBOUNCE_MS,
  buildListFilters,
  deviceEntries,
  deviceNames,
  pageOf,
  reloadLimit,
  type DeviceEntry,
  type FilterState,
  type Translate,
} from './historyModel';

export interface HistoryList {
  rows: HistoryRecord[];
  /** The history holds rows older than the last one loaded. */
  more: boolean;
  loading: boolean;
  listError: ErrorNotice | null;
  pullError: ErrorNotice | null;
  devices: SyncDeviceInfo[];
  /** The last device list could not be read: cloud rows cannot be named. */
  devicesFailed: boolean;
  /** The device names; null until the device list first answered (or failed). */
  names: ReadonlyMap<string, string> | null;
  entries: DeviceEntry[];
  /** This computer's device id from the back-end configuration, null until known or when unset. */
  localDeviceId: string | null;
  refresh: () => Promise<void>;
  loadMore: () => Promise<void>;
  reloadDevices: () => Promise<void>;
}

function asDevices(value: unknown): SyncDeviceInfo[] {
  return Array.isArray(value)
    ? value.filter((d): d is SyncDeviceInfo => d !== null && typeof d === 'object' && typeof d.device_id === 'string')
    : [];
}

const sourceOf = (payload: unknown): unknown =>
  payload !== null && typeof payload === 'object' ? (payload as { source?: unknown }).source : undefined;

export function useHistoryList(filters: FilterState, t: Translate): HistoryList {
  const [rows, setRows] = useState<HistoryRecord[]>([]);
  const [more, setMore] = useState(false);
  // Outside the shell nothing is ever read.
  const [loading, setLoading] = useState(isInShell);
  const [listError, setListError] = useState<ErrorNotice | null>(null);
  const [pullError, setPullError] = useState<ErrorNotice | null>(null);
  const [devices, setDevices] = useState<SyncDeviceInfo[]>([]);
  const [devicesFailed, setDevicesFailed] = useState(false);
  // Rows may arrive before the device list: until it does, no row is named (an "unknown device" would be wrong).
  const [devicesRead, setDevicesRead] = useState(false);
  const [localDeviceId, setLocalDeviceId] = useState<string | null>(null);
  const names = useMemo(
    () => (devicesRead ? deviceNames(devices, localDeviceId, t) : null),
    [devicesRead, devices, localDeviceId, t],
  );
  const entries = useMemo(() => deviceEntries(devices, localDeviceId, t), [devices, localDeviceId, t]);
  const filtersRef = useLatest(filters);
  const entriesRef = useLatest(entries);
  const rowsRef = useLatest(rows);
  const localIdRef = useRef<Promise<string | null> | null>(null);
  // Only the latest query's answer is shown: an older one may arrive after it.
  const revision = useRef(0);
  // While the page's own pull and the query after it run, the pull's `history_updated` asks for
  // nothing that query will not read.
  const pulling = useRef(false);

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

  /** Reads `limit` rows from `offset`: the first page replaces the list, a later one extends it. */
  const read = useCallback(
    async (offset: number, limit: number) => {
      const current = ++revision.current;
      setLoading(true);
      try {
        const filters = buildListFilters(filtersRef.current, await localId(), entriesRef.current, { offset, limit });
        const list = await invoke('history_list', { filters });
        if (current !== revision.current) return;
        const page = pageOf(Array.isArray(list) ? list : [], limit);
        setRows((shown) => (offset === 0 ? page.rows : [...shown.slice(0, offset), ...page.rows]));
        setMore(page.more);
        setListError(null);
      } catch (error) {
        if (current === revision.current) setListError(classifyError(error));
      } finally {
        if (current === revision.current) setLoading(false);
      }
    },
    [filtersRef, entriesRef, localId],
  );

  const query = useCallback(() => read(0, LIST_LIMIT), [read]);
  const loadMore = useCallback(() => read(rowsRef.current.length, LIST_LIMIT), [read, rowsRef]);

  const reloadDevices = useCallback(async () => {
    try {
      setDevices(asDevices(await invoke('sync_list_devices')));
      setDevicesFailed(false);
    } catch {
      setDevices([]);
      setDevicesFailed(true);
    } finally {
      setDevicesRead(true);
    }
  }, []);

  // A promise chain: the opening load in the effect below sets no state before the pull answers.
  const refresh = useCallback((): Promise<void> => {
    if (!isInShell()) return Promise.resolve();
    pulling.current = true;
    return invoke('sync_pull')
      .then(
        () => setPullError(null),
        (error: unknown) => setPullError(classifyError(error)),
      )
      .then(query)
      .finally(() => {
        pulling.current = false;
      })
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

  // A choice in a menu is made once: the device and scope query at once.
  const chosen = useRef(JSON.stringify([filters.scope, filters.deviceKey]));
  useEffect(() => {
    const key = JSON.stringify([filters.scope, filters.deviceKey]);
    if (key === chosen.current) return;
    chosen.current = key;
    void query();
  }, [filters.scope, filters.deviceKey, query]);

  useBackendEvent('history_updated', (payload) => {
    if (!isInShell()) return;
    if (pulling.current && sourceOf(payload) === 'sync_pull') return;
    void read(0, reloadLimit(rowsRef.current.length));
    void reloadDevices();
  });

  return {
    rows,
    more,
    loading,
    listError,
    pullError,
    devices,
    devicesFailed,
    names,
    entries,
    localDeviceId,
    refresh,
    loadMore,
    reloadDevices,
  };
}
