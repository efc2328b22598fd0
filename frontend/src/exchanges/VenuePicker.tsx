// Step 1 of the connect wizard: the venues the service supports, by category, with search.
import { Check, Search, X } from 'lucide-react';
import { useState } from 'react';
import type { AssetClass } from '../core/venues/catalog';
import { useI18n } from '../core/i18n/store';
import { VenueLogo } from './VenueLogo';
import type { VenueConnectMeta } from './venueConnectMeta';

export type PickerFilter = 'all' | AssetClass;

export interface PickerSection {
  category: AssetClass;
  ids: string[];
}

const CATEGORIES: readonly AssetClass[] = ['crypto', 'forex', 'stocks'];
const FOREX_FIRST = ['mt5', 'mt4', 'ctrader'];

function matches(id: string, meta: VenueConnectMeta, search: string): boolean {
  if (search === '') return true;
  return meta.label.toLowerCase().includes(search) || id.toLowerCase().includes(search) ||
    (meta.brokerExamples ?? '').toLowerCase().includes(search);
}

/** The venues to show, per category in the order crypto, forex, stocks; empty categories left out. */
export function pickerSections(
  merged: Readonly<Record<string, VenueConnectMeta>>, order: readonly string[], filter: PickerFilter, rawSearch: string,
): PickerSection[] {
  const search = rawSearch.trim().toLowerCase();
  const seen = new Set<string>();
  const ids = order.filter((id) => {
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
  const sections: PickerSection[] = [];
  for (const category of CATEGORIES) {
    if (filter !== 'all' && filter !== category) continue;
    let list = ids.filter((id) => {
      const meta = Object.hasOwn(merged, id) ? merged[id] : undefined;
      return meta !== undefined && !meta.hidden && meta.category === category && matches(id, meta, search);
    });
    if (category === 'forex') {
      const first = FOREX_FIRST.filter((id) => list.includes(id));
      list = [...first, ...list.filter((id) => !FOREX_FIRST.includes(id))];
    }
    if (list.length > 0) sections.push({ category, ids: list });
  }
  return sections;
}

export interface VenuePickerProps {
  merged: Readonly<Record<string, VenueConnectMeta>>;
  order: readonly string[];
  paper: boolean;
  chosen: string | null;
  onSelect: (id: string) => void;
}

export function VenuePicker({ merged, order, paper, chosen, onSelect }: VenuePickerProps) {
  const t = useI18n((s) => s.t);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<PickerFilter>('all');
  const sections = pickerSections(merged, order, filter, search);
  const chips: Array<[PickerFilter, string]> = [
    ['all', t('exchange.filter_all', 'All')],
    ['crypto', t('exchange.cat_crypto', 'Crypto')],
    ['forex', t('exchange.cat_forex', 'Forex')],
    ['stocks', t('exchange.cat_stocks', 'Stocks')],
  ];

  return (
    <div className="flex flex-col gap-3">
      <div className="relative">
        <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2.5 h-3.5 w-3.5 -translate-y-1/2 text-fg-3" />
        <input
          type="search"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder={t('exchange.search_venues', 'Search exchanges and brokers')}
          aria-label={t('exchange.search_venues', 'Search exchanges and brokers')}
          className="w-full rounded-lg border border-line bg-bg-1 py-2 pr-8 pl-8 text-sm text-fg-1 placeholder:text-fg-3 focus:border-accent focus:outline-none"
        />
        {search ? (
          <button
            type="button"
            aria-label={t('exchange.clear_search', 'Clear search')}
            className="absolute top-1/2 right-2 -translate-y-1/2 rounded p-0.5 text-fg-3 hover:text-fg-1"
            onClick={() => setSearch('')}
          >
            <X aria-hidden className="h-3.5 w-3.5" />
          </button>
        ) : null}
      </div>
      <div className="flex flex-wrap gap-1.5" role="group" aria-label={t('exchange.filter_label', 'Filter by category')}>
        {chips.map(([value, label]) => (
          <button
            key={value}
            type="button"
            aria-pressed={filter === value}
            onClick={() => setFilter(value)}
            className={`rounded-full border px-3 py-1 text-xs ${filter === value ? 'border-accent bg-accent-soft text-fg-1' : 'border-line text-fg-2 hover:bg-bg-3'}`}
          >
            {label}
          </button>
        ))}
      </div>
      {sections.length === 0 ? (
        <div className="rounded-lg border border-dashed border-line p-4 text-center text-sm text-fg-2">
          <p>{t('exchange.no_match', 'No exchange or broker matches that.')}</p>
          <button
            type="button"
            className="mt-2 text-xs font-medium text-accent hover:underline"
            onClick={() => {
              setSearch('');
              setFilter('all');
            }}
          >
            {t('exchange.show_all', 'Show all')}
          </button>
        </div>
      ) : (
        sections.map((section) => (
          <section key={section.category} aria-label={section.category}>
            {filter === 'all' ? (
              <h3 className="mb-1.5 text-[11px] font-semibold tracking-wide text-fg-3 uppercase">
                {chips.find(([value]) => value === section.category)?.[1]}
              </h3>
            ) : null}
            <div className="grid grid-cols-2 gap-2 sm:grid-cols-3">
              {section.ids.map((id) => (
                <VenueButton
                  key={id}
                  id={id}
                  meta={merged[id] as VenueConnectMeta}
                  paper={paper}
                  chosen={chosen === id}
                  onSelect={onSelect}
                />
              ))}
            </div>
          </section>
        ))
      )}
    </div>
  );
}

function VenueButton({ id, meta, paper, chosen, onSelect }: {
  id: string; meta: VenueConnectMeta; paper: boolean; chosen: boolean; onSelect: (id: string) => void;
}) {
  const t = useI18n((s) => s.t);
  const liveOnly = paper && Boolean(meta.noTestnet);
  const soon = Boolean(meta.comingSoon);
  const caption = soon
    ? t('exchange.coming_soon', 'Coming soon')
    : liveOnly ? t('common.live_only', 'Live only') : (meta.brokerExamples ?? '');
  const tooltip = soon
    ? t('exchange.venue_coming_soon', '{exchange} is coming soon', { exchange: meta.label })
    : liveOnly
      ? t('exchange.venue_no_paper', '{exchange} has no paper (demo) environment', { exchange: meta.label })
      : meta.brokerExamples ? `${meta.label}: ${meta.brokerExamples}` : meta.label;
  return (
    <button
      type="button"
      data-venue={id}
      title={tooltip}
      disabled={soon || liveOnly}
      aria-pressed={chosen}
      onClick={() => onSelect(id)}
      className={`relative flex min-h-14 items-center gap-2 rounded-lg border px-2.5 py-2 text-left transition-colors disabled:cursor-not-allowed disabled:opacity-45 ${
        chosen ? 'border-accent bg-accent-soft' : 'border-line bg-bg-1 hover:border-fg-3 hover:bg-bg-3'
      }`}
    >
      <VenueLogo name={id} size={24} />
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium text-fg-1">{meta.label}</span>
        {caption ? <span className="block truncate text-[11px] text-fg-3">{caption}</span> : null}
      </span>
      {chosen ? <Check aria-hidden className="h-4 w-4 shrink-0 text-accent" /> : null}
    </button>
  );
}
