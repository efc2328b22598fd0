// When the large chart workstation is shown (beside the chat or over the whole window), who opened
// it, and the market the small chart publishes for it.
import { create } from 'zustand';
import { registerStoreReset } from '../../core/userChange';
import type { OpenOrderLike, PositionLike, ConditionalOrderLike } from '../pane/priceLines';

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
  /**
   * Set when the agent opened the stage: the view, when it mounts, writes the pending request's
   * timeframe and indicators into the first pane and opens on its symbol. The store stays small,
   * as the App root loads it before any chart code.
   */
  prime: boolean;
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

export const useMarketStage = create<MarketStageState>()((set, get) => ({
  open: false,
  full: false,
  by: 'agent',
  pinned: false,
  dismissed: false,
  agentTouched: false,
  activity: 0,
  opened: 0,
  prime: false,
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
    set({
      open: true, full: false, by: 'agent', pinned: false, own: null, startSymbol: null, prime: true,
      activity: s.activity + 1, opened: s.opened + 1,
    });
  },
  openByUser(symbol, own = null) {
    const s = get();
    if (s.open) {
      set({ by: 'user' });
      return;
    }
    set({ open: true, full: false, by: 'user', pinned: false, dismissed: false, own, startSymbol: symbol ?? null, prime: false, opened: s.opened + 1 });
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
