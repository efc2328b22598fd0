// When the large chart workstation is shown (beside the chat or over the whole window), who opened
// it, and the market the small chart publishes for it.
import { create } from 'zustand';
import { registerStoreReset } from '../../core/userChange';
import type { OpenOrderLike, PositionLike, ConditionalOrderLike } from '../pane/priceLines';
import { addIndicator, removeIndicators as dropIndicators } from '../indicators/keys';
import { isTimeframe } from '../timeframes';
import { loadPaneSettings, savePaneSettings } from '../pane/settings';
import { useChartFocus } from './focus';

export interface StageMarket {
  symbol: string;
  exchange: string;
  exchangeLabel?: string;
  testnet?: boolean;
  accountId?: string;
  openOrders?: readonly OpenOrderLike[];
  conditionalOrders?: readonly ConditionalOrderLike[];
  positions?: readonly PositionLike[];
  availableSymbols?: readonly string[];
  onSymbolChange?: (symbol: string) => void;
}

export interface MarketStageState {
  open: boolean;
  full: boolean;
  by: 'agent' | 'user';
  pinned: boolean;
  dismissed: boolean;
  agentTouched: boolean;
  activity: number;
  opened: number;
  startSymbol: string | null;
  market: StageMarket | null;
  own: StageMarket | null;
  show(): void;
  openByUser(symbol?: string, own?: StageMarket | null): void;
  minimise(): void;
  settle(): void;
  togglePin(): void;
  setFull(full: boolean): void;
  claim(): void;
  newTurn(): void;
  publishMarket(market: StageMarket | null): void;
}

export const FIRST_PANE = 'ws-0';

/** The pending request's (or the focus's) timeframe and indicator changes, written into pane ws-0's settings. */
function primeFirstPane(): string | null {
  const { request, handled, focus } = useChartFocus.getState();
  const pending = request && request.at > handled ? request : null;
  const tf = pending?.timeframe ?? focus?.timeframe;
  const settings = loadPaneSettings(FIRST_PANE, '1h', false);
  if (tf && isTimeframe(tf)) settings.tf = tf;
  let keys = settings.indicatorsStored ? settings.indicators : ['volume:0'];
  for (const k of pending?.indicators ?? []) keys = addIndicator(keys, k);
  if (pending?.removeIndicators?.length) keys = dropIndicators(keys, pending.removeIndicators);
  settings.indicators = keys;
  savePaneSettings(FIRST_PANE, settings);
  return pending?.symbol ?? focus?.symbol ?? null;
}

export const useMarketStage = create<MarketStageState>()((set, get) => ({
  open: false,
  full: false,
  by: 'agent',
  pinned: false,
  dismissed: false,
  agentTouched: false,
  activity: 0,
  opened: 0,
  startSymbol: null,
  market: null,
  own: null,
  show() {
    const s = get();
    set({ agentTouched: true });
    if (s.dismissed) return;
    if (s.open) {
      set({ activity: s.activity + 1 });
      return;
    }
    const symbol = primeFirstPane();
    set({
      open: true, full: false, by: 'agent', pinned: false, own: null, startSymbol: symbol,
      activity: s.activity + 1, opened: s.opened + 1,
    });
  },
  openByUser(symbol, own = null) {
    const s = get();
    if (s.open) {
      set({ by: 'user' });
      return;
    }
    set({ open: true, full: false, by: 'user', pinned: false, dismissed: false, own, startSymbol: symbol ?? null, opened: s.opened + 1 });
  },
  minimise() {
    set({ open: false, full: false, pinned: false, own: null, dismissed: true });
  },
  settle() {
    const s = get();
    if (s.open && s.by === 'agent' && !s.pinned) set({ open: false, full: false, own: null });
  },
  togglePin() {
    set({ pinned: !get().pinned });
  },
  setFull(full) {
    if (get().open) set({ full });
  },
  claim() {
    const s = get();
    if (s.open && s.by === 'agent') set({ by: 'user' });
  },
  newTurn() {
    set({ dismissed: false, agentTouched: false });
  },
  publishMarket(market) {
    set({ market });
  },
}));

// The stage shows the user's markets and orders.
registerStoreReset('useMarketStage', useMarketStage);

/** The name the App root's start-up steps use for this store. */
export const useChartWorkstation = useMarketStage;
