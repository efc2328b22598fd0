// The heatmap: a universe's markets as a squarified treemap, size by volume, colour by move;
// reloaded every minute and re-laid whenever its box changes size.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { marketCoin } from '../../core/bridge/symbols';
import { getFmt, useI18n } from '../../core/i18n/store';
import { loadHeatmap, type HeatmapResult } from './api';
import { errorText, screenerPrice, tileColour, UNIVERSE_LABELS, universeFor } from './rules';
import { openMarket, tileMarket } from './openMarket';
import { useAccountScope } from './scope';
import { UNIVERSES, useScreener } from './store';
import { squarify } from './treemap';

export const HEATMAP_RELOAD_MS = 60_000;

function signedPct(n: number): string {
  return getFmt().percent(n, 2, true);
}

export function HeatmapView() {
  const t = useI18n((s) => s.t);
  const chosen = useScreener((s) => s.heatmap);
  const scope = useAccountScope();
  const universe = chosen ?? universeFor(scope.exchange);
  const [result, setResult] = useState<HeatmapResult | null>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    setResult(null);
    const load = () => {
      void loadHeatmap(universe, scope).then((r) => {
        if (!alive) return;
        setResult(r);
        timer = setTimeout(load, HEATMAP_RELOAD_MS);
      });
    };
    load();
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [universe, scope.exchange, scope.testnet, scope.accountId]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const tiles = result?.tiles ?? [];
  const up = tiles.filter((x) => (x.changePct ?? 0) > 0).length;
  const down = tiles.filter((x) => (x.changePct ?? 0) < 0).length;
  const placed = squarify(tiles, (x) => x.volume, { x: 0, y: 0, w: size.w, h: size.h });

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex flex-wrap items-center gap-1.5 px-4 py-2 text-xs">
        {UNIVERSES.map((u) => (
          <button
            key={u}
            type="button"
            className={`rounded-full border px-2.5 py-0.5 ${u === universe ? 'border-accent bg-accent/15 text-fg-1' : 'border-line text-fg-2 hover:bg-bg-3'}`}
            onClick={() => useScreener.getState().setHeatmap(u)}
          >
            {UNIVERSE_LABELS[u]()}
          </button>
        ))}
        {result && !result.error ? (
          <span className="ml-auto flex gap-3 text-fg-3">
            <span>{result.window === '24h' ? t('screener.heat_window_24h', 'Last 24 hours') : t('screener.heat_window_day', 'Today')}</span>
            <span className="text-pos">{t('screener.heat_up', '{n} up', { n: up })}</span>
            <span className="text-neg">{t('screener.heat_down', '{n} down', { n: down })}</span>
          </span>
        ) : null}
      </div>
      <div ref={box} className="relative min-h-0 flex-1 overflow-hidden border-t border-line" data-testid="heatmap" data-universe={universe}>
        {!result ? <p className="p-6 text-sm text-fg-3">{t('screener.heat_loading', 'Reading the market...')}</p> : null}
        {result?.error ? <p className="p-6 text-sm text-neg" data-testid="heatmap-error">{errorText(result.error)}</p> : null}
        {placed.map(({ item, x, y, w, h }) => {
          const label = w > 34 && h > 18;
          const font = Math.min(22, Math.max(10, Math.sqrt(w * h) / 6));
          return (
            <button
              key={item.symbol}
              type="button"
              className="absolute flex flex-col items-center justify-center overflow-hidden border border-bg-1 text-fg-1 hover:brightness-125"
              style={{ left: x, top: y, width: w, height: h, background: tileColour(item.changePct) }}
              title={`${item.symbol}  ${item.changePct === null ? '—' : signedPct(item.changePct)}  ${item.price === null ? '—' : screenerPrice(item.price)}`}
              onClick={() => openMarket(item.symbol, undefined, tileMarket(universe, scope, item.symbol))}
              data-testid="heat-tile"
            >
              {label ? <span className="font-semibold leading-tight" style={{ fontSize: font }}>{marketCoin(item.symbol)}</span> : null}
              {w > 70 && h > 38 && item.changePct !== null ? <span className="text-[11px] tabular-nums opacity-90">{signedPct(item.changePct)}</span> : null}
            </button>
          );
        })}
      </div>
      <p className="border-t border-line px-4 py-2 text-[11px] text-fg-3">
        {result?.publicFeed
          ? t('screener.heat_source_public', 'Crypto prices from {venue}, a public price feed (your account lists other markets).', { venue: result.source })
          : t('screener.heat_footer', 'Tile size is traded volume, colour is the move. Click a tile to open its chart.')}
      </p>
    </div>
  );
}
