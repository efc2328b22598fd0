// The markets overlay (screener and heatmap): which view is open, the screen to run and the
// symbols pinned to the top. Small and eager: the overlay itself is a chunk loaded when it opens.
import { create } from 'zustand';
import { translate } from '../../core/i18n/store';
import { getCurrentUserEmail, userScopedKey } from '../../core/backend';
import { readStorage, removeStorage, writeStorage } from '../../core/storage';
import { registerUserReset } from '../../core/userChange';

export type ScreenerView = 'screener' | 'heatmap';
export type Universe = 'crypto_top' | 'forex_majors' | 'us_stocks';
export const UNIVERSES: readonly Universe[] = ['crypto_top', 'forex_majors', 'us_stocks'];

export type Condition = Record<string, unknown> & { type: string };

export interface ScreenQuery {
  conditions: Condition[];
  interval: string;
  universe?: string;
  symbols?: string[];
}

export interface Preset {
  id: string;
  label(): string;
  query: ScreenQuery;
}

export const PRESETS: readonly Preset[] = [
  { id: 'oversold', label: () => translate('screener.preset_oversold', 'Oversold'), query: { conditions: [{ type: 'rsi', below: 30 }], interval: '4h' } },
  {
    id: 'breakout', label: () => translate('screener.preset_breakout', 'Breakouts'),
    query: { conditions: [{ type: 'breakout', bars: 20, direction: 'high' }, { type: 'volume_spike', multiple: 1.5 }], interval: '1h' },
  },
  {
    id: 'high_52w', label: () => translate('screener.preset_high_52w', '52-week highs'),
    query: { conditions: [{ type: 'high_low', lookback: '52w', side: 'high', within_pct: 2 }], interval: '1d' },
  },
  {
    id: 'engulfing', label: () => translate('screener.preset_engulfing', 'Bullish engulfing'),
    query: { conditions: [{ type: 'candle', pattern: 'bullish_engulfing', within_bars: 2 }], interval: '4h' },
  },
  {
    id: 'near_support', label: () => translate('screener.preset_near_support', 'Near support'),
    query: { conditions: [{ type: 'near_level', side: 'support', within_pct: 1 }], interval: '1h' },
  },
  { id: 'gap_up', label: () => translate('screener.preset_gap_up', 'Gap up'), query: { conditions: [{ type: 'gap', pct: 1, direction: 'up' }], interval: '1d' } },
];

export const PINS_KEY = 'orbeline.screener-pins';
export const MAX_PINS = 50;
export const MAX_QUERY_SYMBOLS = 60;

// Whose pins the store holds: the store may load before sign-in tells who it is.
let pinsOwner: string | null | undefined;

/** The pins of the user signed in now, read again when the store holds another's (or nobody's). */
function currentPins(held: string[]): string[] {
  return pinsOwner === getCurrentUserEmail() ? held : storedPins();
}

/** The signed-in user's pins key; none while nobody is signed in (pins then stay in memory). */
function pinsKey(): string | null {
  return getCurrentUserEmail() === null ? null : userScopedKey(PINS_KEY);
}

function readPins(key: string): string[] | null {
  try {
    const text = readStorage(key);
    if (text === null) return null;
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list.filter((s): s is string => typeof s === 'string').slice(-MAX_PINS) : [];
  } catch {
    return [];
  }
}

/**
 * The signed-in user's pins. Pins kept before they were per user (one key for every user) go to the
 * first user who reads them while holding none of their own, and leave the shared key: no other
 * user starts with them.
 */
function storedPins(): string[] {
  pinsOwner = getCurrentUserEmail();
  const key = pinsKey();
  if (key === null) return [];
  const own = readPins(key);
  if (own !== null) return own;
  const shared = readPins(PINS_KEY);
  if (shared === null) return [];
  if (writeStorage(key, JSON.stringify(shared))) removeStorage(PINS_KEY);
  return shared;
}

export interface ScreenerState {
  open: boolean;
  view: ScreenerView;
  query: ScreenQuery;
  runId: number;
  heatmap: Universe | null;
  pins: string[];
  openView(view: ScreenerView, options?: { query?: ScreenQuery; heatmap?: Universe | null }): void;
  close(): void;
  setView(view: ScreenerView): void;
  setQuery(query: ScreenQuery): void;
  setHeatmap(universe: Universe): void;
  togglePin(symbol: string): void;
}

export const useScreener = create<ScreenerState>()((set, get) => ({
  open: false,
  view: 'screener',
  query: PRESETS[0]!.query,
  runId: 0,
  heatmap: null,
  pins: storedPins(),
  openView(view, options = {}) {
    const s = get();
    set({
      open: true, view, pins: currentPins(s.pins),
      ...(options.query ? { query: options.query, runId: s.runId + 1 } : {}),
      ...(options.heatmap ? { heatmap: options.heatmap } : {}),
    });
  },
  close: () => set({ open: false }),
  setView: (view) => set({ view }),
  setQuery: (query) => set({ query, runId: get().runId + 1 }),
  setHeatmap: (heatmap) => set({ heatmap }),
  togglePin(symbol) {
    const pins = currentPins(get().pins);
    const next = pins.includes(symbol) ? pins.filter((p) => p !== symbol) : [...pins, symbol].slice(-MAX_PINS);
    const key = pinsKey();
    if (key !== null) writeStorage(key, JSON.stringify(next));
    set({ pins: next });
  },
}));

/** The store by the name the App root's start-up steps use. */
export const useMarketsOverlay = useScreener;

function isUniverse(value: unknown): value is Universe {
  return typeof value === 'string' && (UNIVERSES as readonly string[]).includes(value);
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Opens the overlay as the agent's "open_screener" action asks, with a screen of its own when it brings one. */
/** A text or number the agent gave, as text; anything else (an object with its own toString) is none. */
function plainText(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

export function openScreenerFromAction(value: unknown): void {
  const v = isRecord(value) ? value : {};
  const view: ScreenerView = v.view === 'heatmap' ? 'heatmap' : 'screener';
  let query: ScreenQuery | undefined;
  if (Array.isArray(v.conditions)) {
    const conditions = v.conditions.filter(isRecord).map((c) => ({ ...c, type: plainText(c.type) })).filter((c) => c.type !== '');
    if (conditions.length > 0) {
      query = { conditions, interval: typeof v.interval === 'string' && v.interval ? v.interval : '1h' };
      if (typeof v.universe === 'string' && v.universe) query.universe = v.universe;
      if (Array.isArray(v.symbols)) query.symbols = v.symbols.map(plainText).filter((s) => s !== '').slice(0, MAX_QUERY_SYMBOLS);
    }
  }
  useScreener.getState().openView(view, { ...(query ? { query } : {}), ...(isUniverse(v.heatmap) ? { heatmap: v.heatmap } : {}) });
}

/** The same opener under the name the agent's side knows it by. */
export const openScreenerFromAgent = openScreenerFromAction;

// The next user's pins come from their own storage; the open overlay and its screen do not outlast the user.
registerUserReset('useScreener', () => {
  useScreener.setState({ open: false, view: 'screener', query: PRESETS[0]!.query, heatmap: null, pins: storedPins() });
});
