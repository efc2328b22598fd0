// The chart workstation of the market stage: one to four panes, each with its own pair and
// timeframe, the agent's multi-timeframe requests, and a picture of all charts.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import type { Translator as Tr } from '../../core/i18n/translator';
import { useTheme } from '../../core/theme';
import { addIndicator, parseIndicatorList, removeIndicators } from '../indicators/keys';
import { useChartFocus } from '../stage/focus';
import { isTimeframe } from '../timeframes';
import { ChartPane, type ChartPaneProps, type PanePreset, type PaneSnapshotSource } from './ChartPane';
import { SavedImageNotice, SnapshotMenu } from './PaneMenus';
import type { StageMarket } from '../stage/marketStage';
import {
  LAYOUTS, PANE_DEFAULT_TF, layoutForTimeframes, loadPaneSettings, loadWorkstation, paneCount, savePaneSettings, saveWorkstation,
  type WorkstationLayout, type WorkstationSettings,
} from './settings';
import { canShareFiles, composeLayout, copyImage, saveImage, shareImage, stamp, type LayoutPart, type SavedImage } from './snapshot';
import { chartColors } from './theme';

export const MULTI_REQUEST_MAX_AGE_MS = 60_000;
export const COMPACT_COLUMN_PX = 520;
const NARROW_PX = 640;
const NONE: never[] = [];

/** The stage's market; the symbol changes come through `onSymbolChange`. */
export type WorkstationMarket = Omit<StageMarket, 'onSymbolChange'>;

export interface WorkstationProps {
  market: WorkstationMarket;
  onSymbolChange?: (symbol: string) => void;
  /** The stage's header adds its own text; without it the layout hint shows. */
  lead?: ReactNode;
  loader?: ChartPaneProps['loader'];
  /** Extra buttons for the toolbar (the stage's). */
  actions?: (layoutPicture: () => HTMLCanvasElement | null, symbols: string[]) => ReactNode;
}

const LAYOUT_KEYS: Readonly<Record<WorkstationLayout, [(t: Tr) => string, string]>> = {
  '1': [(t: Tr) => t('chart.layout_1', 'One chart'), '▢'],
  '2v': [(t: Tr) => t('chart.layout_2v', 'Two side by side'), '◫'],
  '2h': [(t: Tr) => t('chart.layout_2h', 'Two stacked'), '⊟'],
  '3': [(t: Tr) => t('chart.layout_3', 'Three charts'), '◧'],
  '4': [(t: Tr) => t('chart.layout_4', 'Four charts'), '⊞'],
};

function gridStyle(layout: WorkstationLayout, narrow: boolean): React.CSSProperties {
  const n = paneCount(layout);
  if (narrow || layout === '1') return { gridTemplateColumns: '1fr', gridTemplateRows: `repeat(${n}, minmax(0, 1fr))` };
  if (layout === '2v') return { gridTemplateColumns: '1fr 1fr', gridTemplateRows: '1fr' };
  if (layout === '2h') return { gridTemplateColumns: '1fr', gridTemplateRows: '1fr 1fr' };
  return { gridTemplateColumns: '1fr 1fr', gridTemplateRows: '1fr 1fr' };
}

function columns(layout: WorkstationLayout, narrow: boolean): number {
  return narrow || layout === '1' || layout === '2h' ? 1 : 2;
}

export function Workstation({ market, onSymbolChange, lead, actions, loader }: WorkstationProps) {
  const t = useI18n((s) => s.t);
  const theme = useTheme((s) => s.theme);
  const [ws, setWs] = useState<WorkstationSettings>(loadWorkstation);
  const [active, setActive] = useState(0);
  const [presets, setPresets] = useState<Array<PanePreset | null>>([null, null, null, null]);
  const [epoch, setEpoch] = useState(0);
  const agentMulti = useRef(false);
  const grid = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(1200);
  const sources = useRef(new Map<string, PaneSnapshotSource>());

  const save = useCallback((next: WorkstationSettings) => {
    setWs(next);
    saveWorkstation(next);
  }, []);

  useEffect(() => {
    const el = grid.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    setWidth(el.clientWidth);
    return () => observer.disconnect();
  }, []);

  const n = paneCount(ws.layout);
  useEffect(() => {
    useChartFocus.getState().setPanes(n);
  }, [n]);
  useEffect(() => () => useChartFocus.getState().setPanes(1), []);

  // Multi-timeframe requests of the agent, and the single chart it asks for afterwards.
  const request = useChartFocus((s) => s.request);
  const taken = useRef(0);
  useEffect(() => {
    if (!request || request.at <= taken.current) return;
    taken.current = request.at;
    const frames = (request.timeframes ?? []).filter(isTimeframe).slice(0, 4);
    if (frames.length >= 2) {
      if (Date.now() - request.at > MULTI_REQUEST_MAX_AGE_MS) return;
      const symbol = request.symbol ?? useChartFocus.getState().focus?.symbol ?? market.symbol;
      frames.forEach((tf, i) => {
        const id = `ws-${i}`;
        const stored = loadPaneSettings(id, PANE_DEFAULT_TF[i]!, frames.length > 2);
        let keys = stored.indicators;
        for (const k of parseIndicatorList(request.indicators ?? [])) keys = addIndicator(keys, k);
        if (request.removeIndicators?.length) keys = removeIndicators(keys, request.removeIndicators);
        savePaneSettings(id, { ...stored, tf, indicators: keys });
      });
      agentMulti.current = true;
      save({ layout: layoutForTimeframes(frames.length), symbols: [symbol, symbol, symbol, symbol] });
      if (symbol !== market.symbol) onSymbolChange?.(symbol);
      setActive(0);
      setPresets([0, 1, 2, 3].map((i) => (frames[i] ? { at: request.at, tf: frames[i], ...(request.indicators ? { add: request.indicators } : {}), ...(request.removeIndicators ? { remove: request.removeIndicators } : {}) } : null)));
      // The panes read their stored settings again.
      setEpoch((e) => e + 1);
      const at = request.at;
      setTimeout(() => useChartFocus.getState().markHandled(at), 0);
      return;
    }
    if (request.single || (request.timeframe !== undefined && agentMulti.current)) {
      agentMulti.current = false;
      if (ws.layout !== '1') save({ ...ws, layout: '1' });
      setActive(0);
    }
  }, [request, market.symbol, onSymbolChange, save, ws]);

  const narrow = width < NARROW_PX;
  const compact = n > 2 || width / columns(ws.layout, narrow) < COMPACT_COLUMN_PX;
  const symbols = [0, 1, 2, 3].map((i) => (i === 0 ? market.symbol : ws.symbols[i] ?? market.symbol));

  const register = useCallback((paneId: string, source: PaneSnapshotSource | null) => {
    if (source) sources.current.set(paneId, source);
    else sources.current.delete(paneId);
  }, []);

  const layoutPicture = useCallback((): HTMLCanvasElement | null => {
    const box = grid.current?.getBoundingClientRect();
    if (!box) return null;
    const parts: LayoutPart[] = [];
    for (let i = 0; i < n; i++) {
      const source = sources.current.get(`ws-${i}`);
      const el = source?.element();
      const canvas = source?.picture(false);
      if (!el || !canvas) continue;
      const rect = el.getBoundingClientRect();
      parts.push({ canvas, x: rect.left - box.left, y: rect.top - box.top });
    }
    let height = 0;
    const ratio = window.devicePixelRatio || 1;
    for (const p of parts) height = Math.max(height, p.y + p.canvas.height / ratio);
    return parts.length ? composeLayout(parts, box.width, height, chartColors(theme)) : null;
  }, [n, theme]);

  const shown = symbols.slice(0, n);
  const distinct = [...new Set(shown)];
  const fileName = `orbeline-${distinct.map((s) => s.replace(/[^A-Za-z0-9]/g, '')).join('-')}-${stamp(Date.now())}.png`;
  const [saved, setSaved] = useState<SavedImage | null>(null);
  const closeSaved = useCallback(() => setSaved(null), []);
  const snap = (run: (c: HTMLCanvasElement) => unknown) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const c = layoutPicture();
    if (c) void run(c);
  }));

  return (
    <div className="relative flex h-full min-h-0 flex-col" data-testid="workstation" data-layout={ws.layout}>
      {saved && <div className="pointer-events-none absolute inset-x-0 top-8 z-[6]"><SavedImageNotice saved={saved} onClose={closeSaved} /></div>}
      <div className="flex h-8 shrink-0 items-center gap-1 border-b border-line px-2">
        {LAYOUTS.map((layout) => {
          const [label, icon] = LAYOUT_KEYS[layout];
          return (
            <button
              key={layout}
              type="button"
              title={label(t)}
              aria-label={label(t)}
              data-layout-button={layout}
              className={`h-6 w-7 rounded text-[14px] hover:bg-bg-3 ${ws.layout === layout ? 'bg-bg-3 text-accent' : 'text-fg-2'}`}
              onClick={() => {
                agentMulti.current = false;
                save({ ...ws, layout });
                if (active >= paneCount(layout)) setActive(0);
              }}
            >
              {icon}
            </button>
          );
        })}
        <SnapshotMenu
          layout={n > 1}
          canShare={canShareFiles()}
          onCopy={() => snap(async (c) => setSaved(await copyImage(c, fileName)))}
          onSave={() => snap(async (c) => setSaved(await saveImage(c, fileName)))}
          onShare={() => snap((c) => shareImage(c, fileName, distinct.join(', ')))}
        />
        {lead ?? <span className="ml-2 truncate text-[11px] text-fg-3">{t('chart.layout_hint', 'Each chart keeps its own pair and timeframe. Drawings follow the pair.')}</span>}
        <div className="flex-1" />
        {actions?.(layoutPicture, distinct)}
      </div>
      <div ref={grid} className="grid min-h-0 flex-1 gap-px bg-line" style={gridStyle(ws.layout, narrow)}>
        {Array.from({ length: n }, (_, i) => {
          const id = `ws-${i}`;
          const spanning = ws.layout === '3' && i === 0 && !narrow;
          return (
            <div
              key={`${id}-${epoch}`}
              className={`min-h-0 min-w-0 bg-bg-1 ${n > 1 && active === i ? 'outline outline-1 -outline-offset-1 outline-accent/60' : ''}`}
              style={spanning ? { gridRow: 'span 2' } : undefined}
              onPointerDown={() => setActive(i)}
            >
              <ChartPane
                paneId={id}
                venue={market.exchange}
                {...(market.exchangeLabel ? { venueLabel: market.exchangeLabel } : {})}
                symbol={symbols[i]!}
                onSymbolChange={(s) => {
                  if (i === 0) onSymbolChange?.(s);
                  const next = [...ws.symbols];
                  next[i] = s;
                  save({ ...ws, symbols: next });
                }}
                suggestions={market.availableSymbols ?? NONE}
                defaultTf={PANE_DEFAULT_TF[i]!}
                compact={compact}
                {...(market.testnet !== undefined ? { testnet: market.testnet } : {})}
                {...(market.accountId ? { accountId: market.accountId } : {})}
                openOrders={market.openOrders ?? NONE}
                conditionalOrders={market.conditionalOrders ?? NONE}
                positions={market.positions ?? NONE}
                active={n === 1 || active === i}
                preset={presets[i] ?? null}
                onRegister={register}
                {...(loader ? { loader } : {})}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
