// The drawings of every market, with undo and redo per market, the drawing tools' state and the
// browser copy. Drawings belong to the market (its drawings key), so every pane of the same market,
// on any venue or timeframe, shows the same ones.
import { create } from 'zustand';
import { registerUserReset } from '../../core/userChange';
import {
  MAX_PER_SYMBOL, drawingsSymbolKey, newDrawingId, readDrawingMap, type Drawing, type DrawingTool,
} from './model';

export const DRAWINGS_STORAGE_KEY = 'orbeline.chart-drawings.v1';
export const MAX_UNDO = 50;
export const PERSIST_MS = 250;

export type DrawingFlag = 'magnet' | 'stayInDrawMode' | 'hideAll' | 'lockAll';
export type DrawingChanges = Partial<Omit<Drawing, 'id'>>;

export interface ChartDrawingsState {
  bySymbol: Record<string, Drawing[]>;
  undo: Record<string, Drawing[][]>;
  redo: Record<string, Drawing[][]>;
  tool: DrawingTool;
  magnet: boolean;
  stayInDrawMode: boolean;
  hideAll: boolean;
  lockAll: boolean;
  selectedId: string | null;
  selection: string[];
  emoji: string;
  list(symbol: string): Drawing[];
  add(symbol: string, drawing: Omit<Drawing, 'id' | 'createdAt'> & { id?: string }): string;
  addMany(symbol: string, drawings: Array<Omit<Drawing, 'id' | 'createdAt'> & { id?: string }>): string[];
  update(symbol: string, id: string, fields: DrawingChanges, opts?: { history?: boolean }): void;
  updateMany(symbol: string, changes: Record<string, DrawingChanges>, opts?: { history?: boolean }): void;
  remove(symbol: string, id: string): void;
  removeMany(symbol: string, ids: readonly string[]): void;
  clear(symbol: string, source?: Drawing['source']): number;
  reorder(symbol: string, id: string, where: 'front' | 'back'): void;
  checkpoint(symbol: string): void;
  undoLast(symbol: string): void;
  redoLast(symbol: string): void;
  applySynced(lists: Record<string, readonly Drawing[]>): void;
  setTool(tool: DrawingTool): void;
  toggle(flag: DrawingFlag): void;
  select(id: string | null): void;
  toggleSelect(id: string): void;
  selectMany(ids: readonly string[]): void;
  setEmoji(emoji: string): void;
}

function loadStored(): Record<string, Drawing[]> {
  try {
    const raw = globalThis.localStorage?.getItem(DRAWINGS_STORAGE_KEY);
    return raw ? readDrawingMap(JSON.parse(raw)) : {};
  } catch {
    return {};
  }
}

let persistTimer: ReturnType<typeof setTimeout> | null = null;
function persistSoon(): void {
  if (persistTimer !== null) clearTimeout(persistTimer);
  persistTimer = setTimeout(() => {
    persistTimer = null;
    persistNow();
  }, PERSIST_MS);
}

/** Writes the lists at once (also what the debounced write does). */
export function persistNow(): void {
  try {
    globalThis.localStorage?.setItem(DRAWINGS_STORAGE_KEY, JSON.stringify(useChartDrawings.getState().bySymbol));
  } catch {
    // Quota or private mode: the drawings stay in memory.
  }
}

const listeners = new Set<(key: string) => void>();
/** Called with the key after every local change (not after `applySynced`). */
export function onDrawingsChange(listener: (key: string) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

function notify(key: string): void {
  for (const listener of [...listeners]) {
    try {
      listener(key);
    } catch (err) {
      console.warn('[drawings] listener failed:', err);
    }
  }
}

const push = (stack: Drawing[][] | undefined, list: Drawing[]) => [...(stack ?? []), list].slice(-MAX_UNDO);

function withoutKey<T>(record: Record<string, T>, key: string): Record<string, T> {
  const out = { ...record };
  delete out[key];
  return out;
}

function pruneSelection(selection: readonly string[], alive: (id: string) => boolean) {
  const kept = selection.filter(alive);
  return { selection: kept, selectedId: kept[kept.length - 1] ?? null };
}

export const useChartDrawings = create<ChartDrawingsState>()((set, get) => {
  /** The one path of every local change. */
  const commit = (key: string, next: Drawing[], history = true, extra: Partial<ChartDrawingsState> = {}) => {
    const s = get();
    const previous = s.bySymbol[key] ?? [];
    const list = next.slice(-MAX_PER_SYMBOL);
    const bySymbol = list.length ? { ...s.bySymbol, [key]: list } : withoutKey(s.bySymbol, key);
    const patch: Partial<ChartDrawingsState> = { bySymbol, ...extra };
    if (history) {
      patch.undo = { ...s.undo, [key]: push(s.undo[key], previous) };
      patch.redo = { ...s.redo, [key]: [] };
    }
    set(patch);
    persistSoon();
    notify(key);
  };
  /** Undo and redo: the current list and the top of one stack change places. */
  const swap = (symbol: string, from: 'undo' | 'redo', to: 'undo' | 'redo') => {
    const { key, list } = current(symbol);
    const s = get();
    const stack = s[from][key] ?? [];
    if (!stack.length) return;
    const next = stack[stack.length - 1]!;
    set({
      bySymbol: next.length ? { ...s.bySymbol, [key]: next } : withoutKey(s.bySymbol, key),
      [from]: { ...s[from], [key]: stack.slice(0, -1) },
      [to]: { ...s[to], [key]: push(s[to][key], list) },
      selection: [], selectedId: null,
    } as Partial<ChartDrawingsState>);
    persistSoon();
    notify(key);
  };
  const current = (symbol: string) => {
    const key = drawingsSymbolKey(symbol);
    return { key, list: get().bySymbol[key] ?? [] };
  };

  return {
    bySymbol: loadStored(),
    undo: {},
    redo: {},
    tool: 'cursor',
    magnet: false,
    stayInDrawMode: false,
    hideAll: false,
    lockAll: false,
    selectedId: null,
    selection: [],
    emoji: '🚀',
    list: (symbol) => current(symbol).list,
    add(symbol, drawing) {
      return get().addMany(symbol, [drawing])[0]!;
    },
    addMany(symbol, drawings) {
      const { key, list } = current(symbol);
      const now = Date.now();
      const made = drawings.map((d) => ({ ...d, id: d.id ?? newDrawingId(now), createdAt: now }) as Drawing);
      if (made.length) commit(key, [...list, ...made]);
      return made.map((d) => d.id);
    },
    update(symbol, id, fields, opts) {
      get().updateMany(symbol, { [id]: fields }, opts);
    },
    updateMany(symbol, changes, opts) {
      const { key, list } = current(symbol);
      if (!list.some((d) => Object.hasOwn(changes, d.id))) return;
      commit(key, list.map((d) => (Object.hasOwn(changes, d.id) ? { ...d, ...changes[d.id], id: d.id } : d)), opts?.history ?? true);
    },
    remove(symbol, id) {
      get().removeMany(symbol, [id]);
    },
    removeMany(symbol, ids) {
      const { key, list } = current(symbol);
      const gone = new Set(ids);
      if (!list.some((d) => gone.has(d.id))) return;
      commit(key, list.filter((d) => !gone.has(d.id)), true, pruneSelection(get().selection, (id) => !gone.has(id)));
    },
    clear(symbol, source) {
      const { key, list } = current(symbol);
      const kept = source ? list.filter((d) => d.source !== source) : [];
      const removed = list.length - kept.length;
      if (removed > 0) commit(key, kept, true, { selection: [], selectedId: null });
      return removed;
    },
    reorder(symbol, id, where) {
      const { key, list } = current(symbol);
      const d = list.find((x) => x.id === id);
      if (!d) return;
      const rest = list.filter((x) => x.id !== id);
      commit(key, where === 'front' ? [...rest, d] : [d, ...rest]);
    },
    checkpoint(symbol) {
      const { key, list } = current(symbol);
      const s = get();
      set({ undo: { ...s.undo, [key]: push(s.undo[key], list) }, redo: { ...s.redo, [key]: [] } });
    },
    undoLast(symbol) {
      swap(symbol, 'undo', 'redo');
    },
    redoLast(symbol) {
      swap(symbol, 'redo', 'undo');
    },
    applySynced(lists) {
      const s = get();
      const bySymbol = { ...s.bySymbol };
      const undo = { ...s.undo };
      const redo = { ...s.redo };
      for (const [key, list] of Object.entries(lists)) {
        const kept = list.slice(-MAX_PER_SYMBOL);
        if (kept.length) bySymbol[key] = [...kept];
        else delete bySymbol[key];
        delete undo[key];
        delete redo[key];
      }
      const alive = new Set(Object.values(bySymbol).flatMap((l) => l.map((d) => d.id)));
      set({ bySymbol, undo, redo, ...pruneSelection(s.selection, (id) => alive.has(id)) });
      persistSoon();
    },
    setTool(tool) {
      set(tool === 'cursor' || tool === 'eraser' ? { tool } : { tool, selection: [], selectedId: null });
    },
    toggle(flag) {
      set({ [flag]: !get()[flag] } as Partial<ChartDrawingsState>);
    },
    select(id) {
      set(id === null ? { selection: [], selectedId: null } : { selection: [id], selectedId: id });
    },
    toggleSelect(id) {
      const s = get();
      const selection = s.selection.includes(id) ? s.selection.filter((x) => x !== id) : [...s.selection, id];
      set({ selection, selectedId: selection[selection.length - 1] ?? null });
    },
    selectMany(ids) {
      set({ selection: [...ids], selectedId: ids[ids.length - 1] ?? null });
    },
    setEmoji(emoji) {
      set({ emoji, tool: 'emoji', selection: [], selectedId: null });
    },
  };
});

// Nothing of the previous user's stays: not the lists (they would be shown and handed to the next
// user's agent until a pull succeeds), not the undo history (an undo would bring a list back), not
// the selection. The browser copy is cleared at once, so a reload cannot bring them back either.
registerUserReset('useChartDrawings', () => {
  if (persistTimer !== null) clearTimeout(persistTimer);
  persistTimer = null;
  useChartDrawings.setState({ bySymbol: {}, undo: {}, redo: {}, selection: [], selectedId: null, tool: 'cursor' });
  persistNow();
});
