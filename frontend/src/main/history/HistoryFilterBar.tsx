import { formatLocal } from '../../app/dates';
import { useI18n, type MessageKey } from '../../i18n';
import { DayField } from './DayField';
import { EMPTY_FILTERS, type DeviceEntry, type FilterState, type Scope } from './historyModel';

interface Props {
  filters: FilterState;
  entries: readonly DeviceEntry[];
  onChange: (filters: FilterState) => void;
}

const SCOPE_KEYS: Readonly<Record<Scope, MessageKey>> = {
  all: 'history.filter.all',
  this: 'history.filter.this',
  other: 'history.filter.other',
};

// One menu for the source: a scope, or one device entry. The query takes one of them at a time.
const DEVICE_PREFIX = 'device:';
const sourceChange = (value: string): Partial<FilterState> =>
  value.startsWith(DEVICE_PREFIX)
    ? { scope: 'all', deviceKey: value.slice(DEVICE_PREFIX.length) }
    : { scope: value as Scope, deviceKey: null };

// A search chip names the search in a few words: a long one (up to the thousand characters a search may
// hold) would fill the page and push the list's notices out of view.
export const SEARCH_CHIP_CHARS = 40;

/** The text cut to `max` characters (whole code points), with an ellipsis when anything was cut. */
export function shortLabel(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : `${chars.slice(0, max).join('').trimEnd()}…`;
}

interface Chip {
  id: string;
  label: string;
  clear: Partial<FilterState>;
}

export function HistoryFilterBar({ filters, entries, onChange }: Props) {
  const { t, lang } = useI18n();
  const set = (change: Partial<FilterState>) => onChange({ ...filters, ...change });
  const device = entries.find((e) => e.key === filters.deviceKey) ?? null;
  const sourceValue = device ? DEVICE_PREFIX + device.key : filters.scope;

  // This computer's entry also holds the rows that never reached the cloud: say so when its label hides it.
  const entryLabel = (entry: DeviceEntry) =>
    entry.includesLocal && entry.name !== t('history.deviceThis')
      ? `${entry.name} (${t('history.deviceThis')})`
      : entry.name;

  const chips: Chip[] = [];
  if (filters.text.trim() !== '')
    chips.push({
      id: 'search',
      label: t('format.quoted', { text: shortLabel(filters.text.trim(), SEARCH_CHIP_CHARS) }),
      clear: { text: '' },
    });
  if (filters.startDate)
    chips.push({
      id: 'start',
      label: `${t('history.dateFrom')} ${formatLocal(filters.startDate, lang)}`,
      clear: { startDate: '' },
    });
  if (filters.endDate)
    chips.push({
      id: 'end',
      label: `${t('history.dateTo')} ${formatLocal(filters.endDate, lang)}`,
      clear: { endDate: '' },
    });
  if (filters.scope !== 'all')
    chips.push({ id: 'scope', label: t(SCOPE_KEYS[filters.scope]), clear: { scope: 'all' } });
  if (device) chips.push({ id: 'device', label: entryLabel(device), clear: { deviceKey: null } });

  return (
    <div className="history-filters" role="group" aria-label={t('history.filters')}>
      <div className="history-filter-fields">
        <input
          type="search"
          value={filters.text}
          placeholder={t('history.searchPlaceholder')}
          aria-label={t('history.searchPlaceholder')}
          onChange={(e) => set({ text: e.target.value })}
        />
        <div className="history-dates">
          <DayField
            label={t('history.dateFrom')}
            value={filters.startDate}
            onChange={(startDate) => set({ startDate })}
          />
          <DayField label={t('history.dateTo')} value={filters.endDate} onChange={(endDate) => set({ endDate })} />
        </div>
        <select
          value={sourceValue}
          aria-label={t('history.table.source')}
          onChange={(e) => set(sourceChange(e.target.value))}
        >
          {(Object.keys(SCOPE_KEYS) as Scope[]).map((scope) => (
            <option key={scope} value={scope}>
              {t(SCOPE_KEYS[scope])}
            </option>
          ))}
          {entries.length > 0 && (
            <optgroup label={t('history.filter.device')}>
              {entries.map((entry) => (
                <option key={entry.key} value={DEVICE_PREFIX + entry.key}>
                  {entryLabel(entry)}
                </option>
              ))}
            </optgroup>
          )}
        </select>
      </div>
      {chips.length > 0 && (
        <ul className="history-chips">
          {chips.map((chip) => (
            <li key={chip.id} data-chip={chip.id}>
              <button type="button" className="chip" onClick={() => set(chip.clear)} aria-label={`${chip.label} ×`}>
                {chip.label} ×
              </button>
            </li>
          ))}
          <li>
            <button type="button" className="link" onClick={() => onChange(EMPTY_FILTERS)}>
              {t('history.filtersReset')}
            </button>
          </li>
        </ul>
      )}
    </div>
  );
}
