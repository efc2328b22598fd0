// The screener: presets, the latest scan's rows with pins on top, sortable columns.
import { Pin } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { getFmt, translate, useI18n } from '../../core/i18n/store';
import { runScan, type ScanResult } from './api';
import { conditionLabel, errorText, INITIAL_SORT, nextSort, screenerPrice, sortRows, type Sort, type SortColumn } from './rules';
import { openMarket } from './openMarket';
import { useAccountScope } from './scope';
import { PRESETS, useScreener, type ScreenQuery } from './store';

function sameQuery(a: ScreenQuery, b: ScreenQuery): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

const COLUMNS: ReadonlyArray<[SortColumn, () => string]> = [
  ['symbol', () => translate('screener.col_market', 'Market')],
  ['price', () => translate('screener.col_price', 'Price')],
  ['met', () => translate('screener.col_met', 'Conditions met')],
  ['score', () => translate('screener.col_strength', 'Strength')],
  ['matched', () => translate('screener.col_status', 'Status')],
];

export function ScreenerView() {
  const t = useI18n((s) => s.t);
  const query = useScreener((s) => s.query);
  const runId = useScreener((s) => s.runId);
  const pins = useScreener((s) => s.pins);
  const scope = useAccountScope();
  const [result, setResult] = useState<ScanResult | null>(null);
  const [scanning, setScanning] = useState(false);
  const [sort, setSort] = useState<Sort>(INITIAL_SORT);
  const latest = useRef(0);

  useEffect(() => {
    const n = ++latest.current;
    setScanning(true);
    void runScan(query, scope).then((r) => {
      if (n !== latest.current) return; // only the latest scan is shown
      setResult(r);
      setScanning(false);
    });
  }, [query, runId, scope.exchange, scope.testnet, scope.accountId]);

  const rows = useMemo(() => sortRows(result?.rows ?? [], sort, pins), [result, sort, pins]);
  const matched = result?.rows.filter((r) => r.matched).length ?? 0;
  const count = result?.conditionCount ?? query.conditions.length;

  let body;
  if (result?.error) body = <p className="p-6 text-sm text-neg" data-testid="screener-error">{errorText(result.error)}</p>;
  else if (!result) body = <p className="p-6 text-sm text-fg-3">{t('screener.scanning', 'Scanning markets on your account...')}</p>;
  else if (rows.length === 0) body = <p className="p-6 text-sm text-fg-3">{t('screener.none', 'No market matches right now. Try another screen or timeframe.')}</p>;
  else {
    body = (
      <table className="w-full text-sm" data-testid="screener-table">
        <thead className="sticky top-0 bg-bg-2 text-xs text-fg-3">
          <tr>
            <th className="w-8" />
            {COLUMNS.map(([col, label]) => (
              <th key={col} className="px-2 py-1.5 text-left font-medium">
                <button type="button" className="hover:text-fg-1" onClick={() => setSort(nextSort(sort, col))}>
                  {label()}
                  {sort.column === col ? (sort.descending ? ' ↓' : ' ↑') : ''}
                </button>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const pinned = pins.includes(row.symbol);
            return (
              <tr
                key={row.symbol}
                className="cursor-pointer border-t border-line hover:bg-bg-3"
                title={t('screener.open_chart', 'Open the chart')}
                onClick={() => openMarket(row.symbol, result.timeframe)}
                data-testid="screener-row"
              >
                <td className="px-2">
                  <button
                    type="button"
                    aria-label={pinned ? t('screener.unpin', 'Unpin') : t('screener.pin', 'Pin to the top')}
                    title={pinned ? t('screener.unpin', 'Unpin') : t('screener.pin', 'Pin to the top')}
                    className={pinned ? 'text-accent' : 'text-fg-3 hover:text-fg-1'}
                    onClick={(e) => {
                      e.stopPropagation();
                      useScreener.getState().togglePin(row.symbol);
                    }}
                  >
                    <Pin size={13} fill={pinned ? 'currentColor' : 'none'} />
                  </button>
                </td>
                <td className="px-2 py-1.5 font-medium text-fg-1">{row.symbol}</td>
                <td className="px-2 tabular-nums">{screenerPrice(row.price)}</td>
                <td className="px-2 tabular-nums">{row.met} / {count}</td>
                <td className="px-2 tabular-nums">{getFmt().number(row.score, { maximumFractionDigits: 2 })}</td>
                <td className={`px-2 ${row.matched ? 'text-pos' : 'text-fg-3'}`}>
                  {row.matched ? t('screener.matches', 'Matches') : t('screener.close_miss', 'Almost')}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    );
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex flex-wrap items-center gap-1.5 px-4 py-2">
        {PRESETS.map((p) => (
          <button
            key={p.id}
            type="button"
            className={`rounded-full border px-2.5 py-0.5 text-xs ${sameQuery(p.query, query) ? 'border-accent bg-accent/15 text-fg-1' : 'border-line text-fg-2 hover:bg-bg-3'}`}
            onClick={() => useScreener.getState().setQuery(p.query)}
          >
            {p.label()}
          </button>
        ))}
        <button
          type="button"
          disabled={scanning}
          className="ml-auto rounded border border-line px-2.5 py-0.5 text-xs text-fg-1 hover:bg-bg-3 disabled:opacity-50"
          onClick={() => useScreener.getState().setQuery(query)}
        >
          {t('screener.rescan', 'Scan again')}
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-2 px-4 pb-2 text-xs text-fg-3">
        <span>{t('screener.timeframe', 'Timeframe {tf}', { tf: result?.timeframe ?? query.interval })}</span>
        {query.conditions.map((c, i) => (
          <span key={i} className="rounded bg-bg-3 px-1.5 py-0.5 text-fg-2">{conditionLabel(c)}</span>
        ))}
        {result && !result.error ? <span className="ml-auto">{t('screener.summary', '{matched} of {scanned} markets match', { matched, scanned: result.scanned })}</span> : null}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto border-t border-line">{body}</div>
      <p className="border-t border-line px-4 py-2 text-[11px] text-fg-3">
        {t('screener.disclaimer', 'A screen is a filter, not a trade signal. Prices come from your connected account.')}
      </p>
    </div>
  );
}
