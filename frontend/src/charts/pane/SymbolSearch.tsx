// The symbol button's search popover: typed text searched after 180 ms, arrow keys, Enter, Escape.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import type { Translator as Tr } from '../../core/i18n/translator';
import { AnchoredMenu } from '../../core/window/AnchoredMenu';
import { searchList, searchSymbols, type SearchScope, type SymbolHit } from './symbolSearch';
import { isComposingKey } from '../../chat/keys';

export const SEARCH_DELAY_MS = 180;

const KINDS: Readonly<Record<string, (t: Tr) => string>> = {
  spot: (t: Tr) => t('chart.kind_spot', 'Spot'), perp: (t: Tr) => t('chart.kind_perp', 'Perpetual'), future: (t: Tr) => t('chart.kind_future', 'Futures'),
  forex: (t: Tr) => t('chart.kind_forex', 'Forex'), metal: (t: Tr) => t('chart.kind_metal', 'Metal'), index: (t: Tr) => t('chart.kind_index', 'Index'),
  commodity: (t: Tr) => t('chart.kind_commodity', 'Commodity'), stock: (t: Tr) => t('chart.kind_stock', 'Stock'), crypto: (t: Tr) => t('chart.kind_crypto', 'Crypto'),
};

export interface SymbolSearchProps {
  symbol: string;
  scope: SearchScope;
  suggestions: readonly string[];
  onPick?: (symbol: string) => void;
}

export function SymbolSearch({ symbol, scope, suggestions, onPick }: SymbolSearchProps) {
  const t = useI18n((s) => s.t);
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<SymbolHit[]>([]);
  const [cursor, setCursor] = useState(0);

  useEffect(() => {
    if (!open) return undefined;
    let alive = true;
    const run = () => void searchSymbols(scope, query).then((hits) => {
      if (alive) setResults(hits);
    });
    if (query.trim() === '') {
      run();
      return () => {
        alive = false;
      };
    }
    const timer = setTimeout(run, SEARCH_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [open, query, scope.venue, scope.testnet, scope.accountId]); // eslint-disable-line react-hooks/exhaustive-deps

  const list = searchList(query, results, suggestions);
  const pick = (s: string) => {
    setOpen(false);
    setQuery('');
    onPick?.(s);
  };

  if (!onPick) return <span className="px-1.5 text-[12px] font-semibold text-fg-1">{symbol}</span>;
  return (
    <>
      <button ref={anchor} type="button" data-testid="symbol-button" title={t('chart.search_pair', 'Search pair...')}
        className="flex h-6 items-center rounded px-1.5 text-[12px] font-semibold text-fg-1 hover:bg-bg-3" onClick={() => setOpen((v) => !v)}>
        {symbol} ▾
      </button>
      <AnchoredMenu anchor={anchor} open={open} onClose={() => setOpen(false)} width={300} className="p-1">
        <input
          autoFocus
          className="mb-1 w-full rounded border border-line bg-bg-1 px-2 py-1 text-[12px] text-fg-1"
          placeholder={t('chart.search_any_pair', 'Search any pair on this exchange')}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setCursor(0);
          }}
          onKeyDown={(e) => {
            if (isComposingKey(e)) return;
            if (e.key === 'ArrowDown') setCursor((c) => Math.min(list.length - 1, c + 1));
            else if (e.key === 'ArrowUp') setCursor((c) => Math.max(0, c - 1));
            else if (e.key === 'Enter' && list[cursor]) pick(list[cursor]!.symbol);
            else return;
            e.preventDefault();
          }}
        />
        <div className="max-h-72 overflow-y-auto" data-testid="symbol-results">
          {list.length === 0 && <div className="px-2 py-2 text-[12px] text-fg-3">{t('chart.no_matches', 'No matches')}</div>}
          {list.map((hit, i) => {
            const kind = hit.kind ? KINDS[hit.kind] : undefined;
            return (
              <button key={hit.symbol} type="button" onMouseEnter={() => setCursor(i)} onClick={() => pick(hit.symbol)}
                className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left text-[12px] ${i === cursor ? 'bg-bg-3' : ''}`}>
                <span className="font-medium text-fg-1">{hit.symbol}</span>
                {hit.name && <span className="flex-1 truncate text-fg-3">{hit.name}</span>}
                {kind && <span className="ml-auto rounded border border-line px-1 text-[10px] text-fg-2">{kind(t)}</span>}
              </button>
            );
          })}
        </div>
      </AnchoredMenu>
    </>
  );
}
