// The drawings of a pane over its candles and, on an interactive pane, the drawing tools: the
// toolbar on the left of the plot, the style bar of the selected drawing, the context menu and the
// one-line text editor.
import type { IChartApi, ISeriesApi, SeriesType } from 'lightweight-charts';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { Candle } from '../../core/bridge/types';
import { useI18n } from '../../core/i18n/store';
import type { Translator } from '../../core/i18n/translator';
import { useTheme } from '../../core/theme';
import type { Px } from './geometry';
import { EDITABLE_TEXT, TEXT_SIZES, anchorOf, copies, copySelection, createDrawingTools, defaultTextSize, rememberTextSize, type DrawingTools } from './interaction';
import { drawingsSymbolKey, safeColor, type Drawing, type DrawingKind, type DrawingTool } from './model';
import { createDrawingsPrimitive, type DrawingScene } from './primitive';
import { useChartDrawings, type DrawingFlag } from './store';
import { chartPrice } from '../../core/format/chart';
import { isComposingKey } from '../../chat/keys';

export interface DrawingLayerProps {
  chart: IChartApi;
  series: ISeriesApi<SeriesType>;
  candles: readonly Candle[];
  symbol: string;
  barSeconds: number;
  precision: number;
  readOnly?: boolean;
  compact?: boolean;
  /** The pane the user works in: only it shows the selection's style bar. */
  active?: boolean;
  /** Where the pane keeps the tool column, beside its legend; without it no toolbar is shown. */
  toolbarSlot?: HTMLElement | null;
}

const GROUPS: ReadonlyArray<{ id: string; tools: DrawingTool[] }> = [
  { id: 'cursor', tools: ['cursor', 'eraser'] },
  { id: 'lines', tools: ['trendline', 'ray', 'extended', 'arrow', 'hline', 'hray', 'vline', 'crossline', 'channel'] },
  { id: 'fib', tools: ['fib', 'fibext'] },
  { id: 'shapes', tools: ['rect', 'ellipse', 'triangle', 'brush'] },
  { id: 'plan', tools: ['long', 'short', 'pricerange', 'daterange', 'measure'] },
  { id: 'notes', tools: ['text', 'callout', 'emoji'] },
];
const GLYPHS: Record<DrawingTool, string> = {
  cursor: '↖', eraser: '⌫', trendline: '╱', ray: '↗', extended: '⤢', arrow: '➚', hline: '─', hray: '⟶', vline: '│', crossline: '┼',
  channel: '▱', fib: '≣', fibext: '⋿', rect: '▭', ellipse: '◯', triangle: '△', brush: '✎', long: '⬆', short: '⬇',
  pricerange: '↕', daterange: '↔', measure: '⊹', text: 'T', callout: '💬', emoji: '☺',
};
const SWATCHES = ['#2962ff', '#00bcd4', '#089981', '#4caf50', '#ffeb3b', '#ff9800', '#f23645', '#e91e63', '#9c27b0', '#ffffff', '#787b86', '#000000'];
export const STICKERS = ['🚀', '📈', '📉', '🔥', '💰', '🎯', '⚠️', '✅', '❌', '⭐', '🐂', '🐻', '💎', '🥂', '😍', '👀', '⏰', '🧠'];
const TEXT_SIZE_KINDS = new Set<DrawingKind>(['text', 'callout', 'emoji']);

export function toolName(t: Translator, tool: DrawingTool): string {
  const names: Record<DrawingTool, string> = {
    cursor: t('chart.tool_cursor', 'Cursor'), eraser: t('chart.tool_eraser', 'Eraser'), trendline: t('chart.tool_trendline', 'Trend line'),
    ray: t('chart.tool_ray', 'Ray'), extended: t('chart.tool_extended', 'Extended line'), arrow: t('chart.tool_arrow', 'Arrow'),
    hline: t('chart.tool_hline', 'Horizontal line'), hray: t('chart.tool_hray', 'Horizontal ray'), vline: t('chart.tool_vline', 'Vertical line'),
    crossline: t('chart.tool_crossline', 'Cross line'), channel: t('chart.tool_channel', 'Parallel channel'), fib: t('chart.tool_fib', 'Fib retracement'),
    fibext: t('chart.tool_fibext', 'Fib extension'), rect: t('chart.tool_rect', 'Rectangle'), ellipse: t('chart.tool_ellipse', 'Ellipse'),
    triangle: t('chart.tool_triangle', 'Triangle'), brush: t('chart.tool_brush', 'Brush'), long: t('chart.tool_long', 'Long position'),
    short: t('chart.tool_short', 'Short position'), pricerange: t('chart.tool_pricerange', 'Price range'), daterange: t('chart.tool_daterange', 'Date range'),
    measure: t('chart.tool_measure', 'Measure'), text: t('chart.tool_text', 'Text'), callout: t('chart.tool_callout', 'Callout'), emoji: t('chart.tool_emoji', 'Sticker'),
  };
  return names[tool];
}

const BTN = 'flex h-7 w-7 items-center justify-center rounded text-[13px] text-fg-2 hover:bg-bg-3 hover:text-fg-1';
const PANEL = 'rounded-md border border-line bg-bg-2 shadow-lg';

function localPoint(el: HTMLElement, e: { clientX: number; clientY: number }): Px {
  const r = el.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

const typing = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));

export function DrawingLayer({ chart, series, candles, symbol, barSeconds, precision, readOnly = false, compact = false, active = true, toolbarSlot = null }: DrawingLayerProps) {
  const t = useI18n((s) => s.t);
  const dark = useTheme((s) => s.theme) === 'dark';
  const key = drawingsSymbolKey(symbol);
  const list = useChartDrawings((s) => s.bySymbol[key]);
  const selection = useChartDrawings((s) => s.selection);
  const hideAll = useChartDrawings((s) => s.hideAll);
  const [editor, setEditor] = useState<{ id: string; at: Px } | null>(null);
  const [menu, setMenu] = useState<{ id: string; at: Px } | null>(null);

  const candlesRef = useRef(candles);
  candlesRef.current = candles;
  const tools = useRef<DrawingTools | null>(null);
  const sceneRef = useRef<DrawingScene | null>(null);
  sceneRef.current = {
    list: list ?? [],
    selection: readOnly ? [] : selection,
    hovered: readOnly ? null : tools.current?.hovered() ?? null,
    preview: readOnly ? null : tools.current?.preview() ?? null,
    hideAll,
    dark,
    formatPrice: (v) => chartPrice(v, precision),
    texts: {
      target: t('chart.target', 'Target'), stop: t('chart.stop', 'Stop'), riskReward: t('chart.risk_reward', 'Risk/reward'),
      d: t('chart.unit_d', 'd'), h: t('chart.unit_h', 'h'), m: t('chart.unit_m', 'm'), bars: t('chart.unit_bars', 'bars'),
    },
  };

  const primitive = useMemo(() => createDrawingsPrimitive(() => {
    const scene = sceneRef.current!;
    // Hover and preview live in the tools, not in React state: read them at draw time.
    return tools.current && !readOnly ? { ...scene, hovered: tools.current.hovered(), preview: tools.current.preview() } : scene;
  }, () => candlesRef.current), [readOnly]);

  useEffect(() => {
    series.attachPrimitive(primitive);
    return () => {
      // The chart may be gone already (its pane unmounts first): it dropped the primitive with it.
      try {
        series.detachPrimitive(primitive);
      } catch {
        // disposed
      }
    };
  }, [series, primitive]);
  useEffect(() => {
    primitive.refresh();
  }, [primitive, list, selection, hideAll, dark, candles, precision]);

  const barRef = useRef(barSeconds);
  barRef.current = barSeconds;
  useEffect(() => {
    if (readOnly) return undefined;
    const el = chart.chartElement();
    const host = {
      symbol,
      mapper: () => primitive.mapper(),
      candles: () => candlesRef.current,
      barSeconds: () => barRef.current,
      setChartGestures: (on: boolean) => chart.applyOptions({ handleScroll: on, handleScale: on }),
      redraw: () => primitive.refresh(),
      openEditor: (id: string) => {
        const d = useChartDrawings.getState().list(symbol).find((x) => x.id === id);
        const m = primitive.mapper();
        const at = d && m ? anchorOf(d, m) : null;
        if (at) setEditor({ id, at });
      },
      openMenu: (id: string, at: Px) => setMenu({ id, at }),
      resetScale: () => {
        chart.timeScale().resetTimeScale();
        chart.priceScale('right', 0).applyOptions({ autoScale: true });
      },
    };
    const tl = createDrawingTools(host);
    tools.current = tl;
    const mods = (e: MouseEvent | KeyboardEvent) => ({ ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey });
    let over = false;
    const down = (e: PointerEvent) => {
      if (e.button !== 0) return;
      setMenu(null);
      if (tl.down(localPoint(el, e), mods(e))) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    const move = (e: PointerEvent) => {
      tl.move(localPoint(el, e), { ...mods(e), buttons: e.buttons });
      el.style.cursor = tl.busy() || useChartDrawings.getState().tool !== 'cursor' ? 'crosshair' : tl.hovered() ? 'pointer' : '';
    };
    const up = (e: PointerEvent) => tl.up(localPoint(el, e), mods(e));
    const context = (e: MouseEvent) => {
      if (tl.contextMenu(localPoint(el, e))) e.preventDefault();
    };
    const dbl = (e: MouseEvent) => {
      if (tl.doubleClick(localPoint(el, e))) e.stopPropagation();
    };
    const key = (e: KeyboardEvent) => {
      if (typing(e.target)) return;
      if (!over && !el.parentElement?.parentElement?.contains(document.activeElement)) return;
      if (!tl.key({ key: e.key, ...mods(e), alt: e.altKey })) return;
      // Caught before the stage's own Escape: a key that cancelled or deselected goes no further.
      e.preventDefault();
      e.stopPropagation();
    };
    const enter = () => (over = true);
    const leave = () => (over = false);
    el.addEventListener('pointerdown', down, true);
    el.addEventListener('pointermove', move, true);
    window.addEventListener('pointerup', up, true);
    el.addEventListener('contextmenu', context, true);
    el.addEventListener('dblclick', dbl, true);
    el.addEventListener('pointerenter', enter);
    el.addEventListener('pointerleave', leave);
    window.addEventListener('keydown', key, true);
    return () => {
      el.removeEventListener('pointerdown', down, true);
      el.removeEventListener('pointermove', move, true);
      window.removeEventListener('pointerup', up, true);
      el.removeEventListener('contextmenu', context, true);
      el.removeEventListener('dblclick', dbl, true);
      el.removeEventListener('pointerenter', enter);
      el.removeEventListener('pointerleave', leave);
      window.removeEventListener('keydown', key, true);
      tools.current = null;
      try {
        tl.cancel();
      } catch {
        // The chart was removed with its pane.
      }
    };
  }, [chart, primitive, symbol, readOnly]);

  if (readOnly) return null;
  const drawings = list ?? [];
  const selected = drawings.find((d) => d.id === selection[selection.length - 1]) ?? null;
  return (
    <>
      {toolbarSlot && createPortal(<Toolbar symbol={symbol} drawings={drawings} compact={compact} />, toolbarSlot)}
      {selected && active && !editor && <StyleBar symbol={symbol} drawing={selected} onEdit={() => tools.current && setEditorFor(selected)} />}
      {menu && <ContextMenu symbol={symbol} id={menu.id} at={menu.at} onClose={() => setMenu(null)} onEdit={(d) => setEditorFor(d)} />}
      {editor && <TextEditor key={editor.id} symbol={symbol} id={editor.id} at={editor.at} onClose={() => setEditor(null)} />}
    </>
  );

  function setEditorFor(d: Drawing) {
    const m = primitive.mapper();
    const at = m ? anchorOf(d, m) : null;
    if (at) setEditor({ id: d.id, at });
    setMenu(null);
  }
}

function Toolbar({ symbol, drawings, compact }: { symbol: string; drawings: readonly Drawing[]; compact: boolean }) {
  const t = useI18n((s) => s.t);
  const s = useChartDrawings();
  const [open, setOpen] = useState<string | null>(null);
  const [last, setLast] = useState<Record<string, DrawingTool>>({});
  const [removeOpen, setRemoveOpen] = useState(false);
  const agent = drawings.filter((d) => d.source === 'agent').length;
  // As many rows of buttons as the pane's height holds, then a further column.
  const column = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState(0);
  // The groups, four toggles, undo and redo when not compact, and remove.
  const rows = Math.min(fit, GROUPS.length + 4 + (compact ? 0 : 2) + 1);
  useLayoutEffect(() => {
    const slot = column.current?.parentElement;
    if (!slot || typeof ResizeObserver === 'undefined') return undefined;
    const measure = () => setFit(Math.max(1, Math.floor((slot.clientHeight - 4) / 30)));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(slot);
    return () => observer.disconnect();
  }, []);
  const toggle = (flag: DrawingFlag, on: boolean, title: string, glyph: string, testId: string) => (
    <button type="button" className={`${BTN} ${on ? 'bg-bg-3 text-accent' : ''}`} title={title} aria-label={title} aria-pressed={on} data-testid={testId} onClick={() => s.toggle(flag)}>{glyph}</button>
  );
  const choose = (group: string, tool: DrawingTool) => {
    setLast((l) => ({ ...l, [group]: tool }));
    setOpen(null);
    if (tool !== 'cursor' && tool !== 'eraser' && s.tool === tool) s.setTool('cursor');
    else s.setTool(tool);
  };
  return (
    <div
      ref={column}
      className={`pointer-events-auto relative grid auto-cols-max grid-flow-col gap-0.5 p-0.5 ${PANEL} bg-bg-2/90`}
      style={rows > 0 ? { gridTemplateRows: `repeat(${rows}, 28px)` } : undefined}
      data-testid="drawing-toolbar"
      onPointerDown={(e) => e.stopPropagation()}
    >
      {GROUPS.map((g) => {
        const current = g.tools.includes(s.tool) ? s.tool : last[g.id] ?? g.tools[0]!;
        const active = g.tools.includes(s.tool);
        return (
          <div key={g.id} className="relative flex items-center">
            <button type="button" className={`${BTN} ${active ? 'bg-bg-3 text-accent' : ''}`} title={toolName(t, current)} aria-label={toolName(t, current)} data-testid={`tool-${current}`} onClick={() => choose(g.id, current)}>
              {current === 'emoji' ? s.emoji : GLYPHS[current]}
            </button>
            <button type="button" className="h-7 w-2.5 text-[8px] text-fg-3 hover:text-fg-1" title={t('chart.more_tools', 'More tools')} aria-label={t('chart.more_tools', 'More tools')} data-testid={`more-${g.id}`} onClick={() => setOpen(open === g.id ? null : g.id)}>▸</button>
            {open === g.id && (
              <div className={`absolute top-0 left-10 z-[4] w-48 p-1 ${PANEL}`} data-testid={`group-${g.id}`}>
                {g.tools.map((tool) => (
                  <button key={tool} type="button" className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left text-[12px] hover:bg-bg-3 ${s.tool === tool ? 'text-accent' : 'text-fg-1'}`} data-testid={`pick-${tool}`} onClick={() => choose(g.id, tool)}>
                    <span className="w-4 text-center">{GLYPHS[tool]}</span>{toolName(t, tool)}
                  </button>
                ))}
                {g.id === 'notes' && (
                  <div className="mt-1 grid grid-cols-6 gap-0.5 border-t border-line pt-1">
                    {STICKERS.map((e) => (
                      <button key={e} type="button" className="rounded p-0.5 text-[16px] hover:bg-bg-3" onClick={() => {
                        s.setEmoji(e);
                        setLast((l) => ({ ...l, notes: 'emoji' }));
                        setOpen(null);
                      }}>{e}</button>
                    ))}
                  </div>
                )}
              </div>
            )}
          </div>
        );
      })}
      {toggle('magnet', s.magnet, t('chart.magnet', 'Magnet: snap to open, high, low, close'), '🧲', 'tool-magnet')}
      {toggle('stayInDrawMode', s.stayInDrawMode, t('chart.stay_in_draw', 'Keep drawing with the same tool'), '✐', 'tool-stay')}
      {toggle('lockAll', s.lockAll, s.lockAll ? t('chart.unlock_all', 'Unlock drawings') : t('chart.lock_all', 'Lock all drawings'), s.lockAll ? '🔒' : '🔓', 'tool-lock-all')}
      {toggle('hideAll', s.hideAll, s.hideAll ? t('chart.show_all', 'Show drawings') : t('chart.hide_all', 'Hide all drawings'), s.hideAll ? '🙈' : '👁', 'tool-hide-all')}
      {!compact && (
        <>
          <button type="button" className={BTN} title={t('chart.undo', 'Undo (Ctrl+Z)')} aria-label={t('chart.undo', 'Undo (Ctrl+Z)')} data-testid="tool-undo" onClick={() => s.undoLast(symbol)}>↶</button>
          <button type="button" className={BTN} title={t('chart.redo', 'Redo (Ctrl+Y)')} aria-label={t('chart.redo', 'Redo (Ctrl+Y)')} data-testid="tool-redo" onClick={() => s.redoLast(symbol)}>↷</button>
        </>
      )}
      <div className="relative">
        <button type="button" className={BTN} title={t('chart.remove_drawings', 'Remove drawings')} aria-label={t('chart.remove_drawings', 'Remove drawings')} data-testid="tool-remove" disabled={!drawings.length} onClick={() => setRemoveOpen((v) => !v)}>🗑</button>
        {removeOpen && drawings.length > 0 && (
          <div className={`absolute bottom-0 left-9 z-[4] w-60 p-1 ${PANEL}`}>
            <RemoveItems symbol={symbol} total={drawings.length} agent={agent} onDone={() => setRemoveOpen(false)} />
          </div>
        )}
      </div>
    </div>
  );
}

/** "Remove all n drawings" and, when some but not all are the assistant's, "Remove the assistant's n". */
export function RemoveItems({ symbol, total, agent, onDone }: { symbol: string; total: number; agent: number; onDone(): void }) {
  const t = useI18n((s) => s.t);
  const item = 'flex w-full rounded px-2 py-1 text-left text-[12px] text-fg-1 hover:bg-bg-3';
  return (
    <>
      <button type="button" className={item} data-testid="remove-all" onClick={() => {
        useChartDrawings.getState().clear(symbol);
        onDone();
      }}>{t('chart.remove_all_n', 'Remove all {n} drawings', { n: total })}</button>
      {agent > 0 && agent < total && (
        <button type="button" className={item} data-testid="remove-agent" onClick={() => {
          useChartDrawings.getState().clear(symbol, 'agent');
          onDone();
        }}>{t('chart.remove_agent_n', "Remove the assistant's {n} drawings", { n: agent })}</button>
      )}
    </>
  );
}

function duplicate(symbol: string, d: Drawing) {
  const ids = useChartDrawings.getState().addMany(symbol, copies([d], (p) => ({ ...p, price: p.price * 1.002 })));
  useChartDrawings.getState().selectMany(ids);
}

function removeSelectionOr(symbol: string, id: string) {
  const s = useChartDrawings.getState();
  if (s.selection.includes(id)) s.removeMany(symbol, s.selection);
  else s.remove(symbol, id);
}

function StyleBar({ symbol, drawing: d, onEdit }: { symbol: string; drawing: Drawing; onEdit(): void }) {
  const t = useI18n((s) => s.t);
  const update = (fields: Partial<Drawing>) => useChartDrawings.getState().update(symbol, d.id, fields);
  const [colors, setColors] = useState(false);
  const hasText = TEXT_SIZE_KINDS.has(d.kind) || (['hline', 'hray', 'rect'].includes(d.kind) && !!d.text);
  const size = d.style.fontSize ?? defaultTextSize(d.kind);
  const stepSize = (dir: 1 | -1) => {
    const i = TEXT_SIZES.findIndex((v) => v >= size);
    const next = TEXT_SIZES[Math.max(0, Math.min(TEXT_SIZES.length - 1, (i < 0 ? TEXT_SIZES.length - 1 : i) + dir))]!;
    update({ style: { ...d.style, fontSize: next } });
    rememberTextSize(d.kind, next);
  };
  const nextDash = d.style.dash === 'dashed' ? 'dotted' : d.style.dash === 'dotted' ? undefined : 'dashed';
  const item = 'flex h-6 min-w-6 items-center justify-center rounded px-1 text-[11px] text-fg-2 hover:bg-bg-3 hover:text-fg-1';
  // Over the time axis, not the top: the legend sits at the top and the bar would cover it.
  return (
    <div className={`pointer-events-auto absolute bottom-8 left-1/2 z-[3] flex -translate-x-1/2 items-center gap-1 px-1.5 py-0.5 ${PANEL}`} data-testid="style-bar" onPointerDown={(e) => e.stopPropagation()}>
      <span className="mr-1 max-w-32 truncate text-[11px] text-fg-1">{d.source === 'agent' ? t('chart.by_assistant', 'From the assistant') : toolName(t, d.kind)}</span>
      <div className="relative">
        <button type="button" className={item} title={t('chart.color', 'Colour')} aria-label={t('chart.color', 'Colour')} data-testid="style-color" onClick={() => setColors((v) => !v)}>
          <span className="h-3.5 w-3.5 rounded-sm border border-line" style={{ background: d.style.color }} />
        </button>
        {colors && (
          <div className={`absolute bottom-7 left-0 z-[4] grid w-40 grid-cols-6 gap-1 p-1.5 ${PANEL}`}>
            {SWATCHES.map((c) => (
              <button key={c} type="button" title={c} aria-label={c} data-testid={`swatch-${c.slice(1)}`} className="h-5 w-5 rounded-sm border border-line" style={{ background: c }} onClick={() => {
                update({ style: { ...d.style, color: c } });
                setColors(false);
              }} />
            ))}
            <label className="col-span-6 flex items-center gap-1 text-[11px] text-fg-2" title={t('chart.custom_color', 'Custom colour')}>
              <input type="color" value={/^#[0-9a-f]{6}$/i.test(d.style.color) ? d.style.color : '#2962ff'} onChange={(e) => {
                const c = safeColor(e.target.value);
                if (c) update({ style: { ...d.style, color: c } });
              }} />
              {t('chart.custom_color', 'Custom colour')}
            </label>
          </div>
        )}
      </div>
      {[1, 2, 3, 4].map((w) => (
        <button key={w} type="button" className={`${item} ${d.style.width === w ? 'bg-bg-3 text-fg-1' : ''}`} title={t('chart.thickness', 'Thickness')} aria-label={`${t('chart.thickness', 'Thickness')} ${w}`} onClick={() => update({ style: { ...d.style, width: w } })}>
          <span className="w-3 bg-current" style={{ height: w }} />
        </button>
      ))}
      <button type="button" className={item} title={t('chart.line_style', 'Line style')} aria-label={t('chart.line_style', 'Line style')} data-testid="style-dash" onClick={() => {
        const { dash: _dash, ...rest } = d.style;
        update({ style: nextDash ? { ...rest, dash: nextDash } : rest });
      }}>{d.style.dash === 'dashed' ? '╌' : d.style.dash === 'dotted' ? '┈' : '─'}</button>
      {EDITABLE_TEXT.has(d.kind) && <button type="button" className={item} title={t('chart.edit_text', 'Edit text')} aria-label={t('chart.edit_text', 'Edit text')} data-testid="style-edit" onClick={onEdit}>✎</button>}
      {hasText && (
        <>
          <button type="button" className={item} title={t('chart.text_smaller', 'Smaller text')} aria-label={t('chart.text_smaller', 'Smaller text')} onClick={() => stepSize(-1)}>A−</button>
          <span className="text-[10px] text-fg-3" title={t('chart.text_size', 'Text size')}>{size}</span>
          <button type="button" className={item} title={t('chart.text_bigger', 'Bigger text')} aria-label={t('chart.text_bigger', 'Bigger text')} onClick={() => stepSize(1)}>A+</button>
        </>
      )}
      <button type="button" className={item} title={d.locked ? t('chart.unlock', 'Unlock') : t('chart.lock', 'Lock')} aria-label={d.locked ? t('chart.unlock', 'Unlock') : t('chart.lock', 'Lock')} onClick={() => update({ locked: !d.locked })}>{d.locked ? '🔒' : '🔓'}</button>
      <button type="button" className={item} title={t('chart.duplicate', 'Duplicate')} aria-label={t('chart.duplicate', 'Duplicate')} onClick={() => duplicate(symbol, d)}>⧉</button>
      <button type="button" className={item} title={t('chart.delete_drawing', 'Delete (Del)')} aria-label={t('chart.delete_drawing', 'Delete (Del)')} data-testid="style-delete" onClick={() => removeSelectionOr(symbol, d.id)}>🗑</button>
    </div>
  );
}

function ContextMenu({ symbol, id, at, onClose, onEdit }: { symbol: string; id: string; at: Px; onClose(): void; onEdit(d: Drawing): void }) {
  const t = useI18n((s) => s.t);
  const d = useChartDrawings((s) => s.list(symbol).find((x) => x.id === id));
  useEffect(() => {
    // In the capture phase, as the tools' own keys: Escape closes the menu, never the stage too.
    const close = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', close, true);
    return () => window.removeEventListener('keydown', close, true);
  }, [onClose]);
  if (!d) return null;
  const s = useChartDrawings.getState();
  const run = (fn: () => void) => () => {
    fn();
    onClose();
  };
  const row = (label: string, fn: () => void, hint?: string, testId?: string): ReactNode => (
    <button type="button" data-testid={testId} className="flex w-full items-center justify-between gap-4 rounded px-2 py-1 text-left text-[12px] text-fg-1 hover:bg-bg-3" onClick={run(fn)}>
      <span>{label}</span>{hint && <span className="text-[10px] text-fg-3">{hint}</span>}
    </button>
  );
  return (
    <div className={`pointer-events-auto absolute z-[4] w-52 p-1 ${PANEL}`} style={{ left: at.x, top: at.y }} data-testid="drawing-menu" onPointerDown={(e) => e.stopPropagation()}>
      {EDITABLE_TEXT.has(d.kind) && row(t('chart.edit_text', 'Edit text'), () => onEdit(d), undefined, 'menu-edit')}
      {row(t('chart.copy_drawing', 'Copy'), () => copySelection(symbol), 'Ctrl+C')}
      {row(t('chart.duplicate', 'Duplicate'), () => duplicate(symbol, d), 'Ctrl+drag', 'menu-duplicate')}
      {row(d.locked ? t('chart.unlock', 'Unlock') : t('chart.lock', 'Lock'), () => s.update(symbol, d.id, { locked: !d.locked }), undefined, 'menu-lock')}
      {row(t('chart.bring_to_front', 'Bring to front'), () => s.reorder(symbol, d.id, 'front'))}
      {row(t('chart.send_to_back', 'Send to back'), () => s.reorder(symbol, d.id, 'back'))}
      {row(t('chart.delete_drawing', 'Delete (Del)'), () => removeSelectionOr(symbol, d.id), undefined, 'menu-delete')}
    </div>
  );
}

function TextEditor({ symbol, id, at, onClose }: { symbol: string; id: string; at: Px; onClose(): void }) {
  const t = useI18n((s) => s.t);
  const d = useChartDrawings.getState().list(symbol).find((x) => x.id === id);
  const [value, setValue] = useState(d?.text ?? '');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const done = useRef(false);
  const commit = () => {
    if (done.current) return;
    done.current = true;
    const s = useChartDrawings.getState();
    const current = s.list(symbol).find((x) => x.id === id);
    onClose();
    if (!current) return;
    const text = value.trim();
    if (!text && (current.kind === 'text' || current.kind === 'callout')) s.remove(symbol, id);
    else if (!text) {
      if (current.text !== undefined) s.update(symbol, id, { text: undefined });
    } else if (text !== current.text) s.update(symbol, id, { text: text.slice(0, 500) });
  };
  return (
    <input
      ref={input}
      className="pointer-events-auto absolute z-[4] w-48 rounded border border-accent bg-bg-1 px-2 py-0.5 text-[12px] text-fg-1 outline-none"
      style={{ left: at.x, top: at.y - 12 }}
      placeholder={t('chart.type_note', 'Type a note')}
      data-testid="drawing-text-editor"
      value={value}
      maxLength={500}
      onChange={(e) => setValue(e.target.value)}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        // Enter and Escape that end an input method's composition belong to it.
        if (isComposingKey(e)) return;
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') {
          done.current = true;
          onClose();
        }
      }}
      onBlur={commit}
    />
  );
}
