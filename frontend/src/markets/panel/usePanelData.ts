// The market panel's data sources, each on its own polled query, all re-run when the account,
// mode or connection change.
import { useMemo, useRef, useState } from 'react';
import { buildTradeHistory, listTradeNotes, type HistoryRow } from '../../core/attribution';
import {
  getLiveActivity, getLiveEntryPrice, getLiveExchangeAccount, getLiveOpenOrders, getLivePositions, getLiveTradeHistory,
  listConditionalOrders, listPositions, recentFills, usePolledQuery,
} from '../../core/bridge';
import { symbolBase } from '../../core/bridge/symbols';
import type { ActivityItem, LiveTrade } from '../../core/bridge/types';
import { useFmt } from '../../core/i18n/store';
import { useTradingState } from '../../core/tradingState';
import { userTag } from '../../core/userChange';
import { assetClassOf, isMetaTraderAccount, useAccountCurrency, venueDisplayName } from '../../core/venues';
import { useExchanges, type ExchangeConnection } from '../../exchanges/connections';
import type { StageMarket } from '../../charts/stage/marketStage';
import {
  activeConnection, DEFAULT_SYMBOL, historyOptions, localFillsFor, panelAccountKey, spotPositions, symbolSuggestions, TradeMemory,
} from './sources';

const EMPTY: never[] = [];

export interface PanelData {
  loaded: boolean;
  connection: ExchangeConnection | null;
  connected: boolean;
  exchange: string;
  testnet: boolean;
  paper: boolean;
  accountKey: string;
  currency: string;
  metaTrader: boolean;
  rows: HistoryRow[];
  fillsLoading: boolean;
  fillsError: string | null;
  activity: ActivityItem[];
  activityLoading: boolean;
  activityError: string | null;
  market: StageMarket | null;
  reloadNotes(): void;
}

export function usePanelData(): PanelData {
  const exchange = useTradingState((s) => s.activeExchange ?? '');
  const activeAccountId = useTradingState((s) => s.activeExchangeAccountId ?? '');
  const paper = useTradingState((s) => s.paperMode);
  const connectedList = useExchanges((s) => s.connected);
  const loaded = useExchanges((s) => s.loaded);
  const connection = useMemo(() => activeConnection(connectedList, exchange, activeAccountId, paper), [connectedList, exchange, activeAccountId, paper]);
  const connected = connection !== null;
  const testnet = connection ? Boolean(connection.testnet) : paper;
  const accountKey = panelAccountKey(connection, activeAccountId);
  const currency = useAccountCurrency(exchange, testnet, accountKey || null);
  const metaTrader = isMetaTraderAccount(exchange, connection);
  const assetClass = assetClassOf(exchange, connection);
  const deps = [exchange, paper, testnet, accountKey, connected];
  const memory = useRef(new TradeMemory());

  const fills = usePolledQuery(() => recentFills(50), 5_000, deps);
  const trades = usePolledQuery<LiveTrade[]>(
    async () => {
      if (!connected) return [];
      const asked = userTag();
      return memory.current.keep(`${exchange}|${accountKey}|${testnet}`, await getLiveTradeHistory(exchange, 50, testnet, accountKey), asked);
    },
    15_000, deps,
  );
  const notes = usePolledQuery(() => listTradeNotes(90), 60_000, deps);
  const live = connected && !paper;
  const activity = usePolledQuery<ActivityItem[]>(async () => (live ? getLiveActivity(exchange, 100, testnet, accountKey) : []), 60_000, deps);
  const orders = usePolledQuery(async () => (connected ? getLiveOpenOrders(exchange, testnet, accountKey) : []), 10_000, deps);
  const account = usePolledQuery(async () => (connected ? getLiveExchangeAccount(exchange, testnet, accountKey) : null), 10_000, deps);
  const conditional = usePolledQuery(() => listConditionalOrders(), 5_000, deps);
  const positions = usePolledQuery(() => listPositions(), 5_000, deps);
  const livePositions = usePolledQuery(async () => (connected && metaTrader ? getLivePositions(exchange, testnet, accountKey) : []), 10_000, deps);

  const [chosen, setChosen] = useState<{ cls: string; symbol: string } | null>(null);
  // A change of asset class goes back to that class's default symbol.
  const symbol = chosen && chosen.cls === assetClass ? chosen.symbol : DEFAULT_SYMBOL[assetClass];
  const base = symbolBase(symbol) || symbol;
  const balances = metaTrader ? EMPTY : (account.data?.balances ?? EMPTY);
  const held = balances.some((b) => b.asset.toUpperCase() === base.toUpperCase() && b.free + b.locked > 0);
  const entry = usePolledQuery(
    async () => (connected && held ? getLiveEntryPrice(exchange, assetClass === 'crypto' ? `${base}/USDT` : base, testnet, accountKey) : null),
    60_000, [...deps, base, held],
  );

  const local = useMemo(() => localFillsFor(fills.data ?? EMPTY, exchange, paper), [fills.data, exchange, paper]);
  // The rows carry their dates as text: a change of language writes them again.
  const fmt = useFmt();
  const rows = useMemo(
    () => buildTradeHistory(local, trades.data ?? EMPTY, exchange, historyOptions(connection, exchange, testnet, paper, notes.data ?? EMPTY)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [local, trades.data, exchange, connection, testnet, paper, notes.data, fmt],
  );

  const market = useMemo<StageMarket | null>(() => {
    if (!connected) return null;
    const spot = spotPositions(balances, base, entry.data ?? null, Date.now());
    return {
      symbol, exchange, exchangeLabel: venueDisplayName(exchange, connection), testnet, accountId: accountKey,
      openOrders: orders.data ?? EMPTY,
      conditionalOrders: (conditional.data ?? EMPTY).map((o) => ({ symbol: o.symbol, kind: o.order_type, trigger_price: o.trigger_price, qty: o.qty })),
      positions: [
        ...(positions.data ?? EMPTY).map((p) => ({ symbol: p.symbol, entry_price: p.avg_price, qty: p.qty })),
        ...(livePositions.data ?? EMPTY).map((p) => ({ symbol: p.symbol, entry_price: p.avg_price, qty: p.qty, stop_loss: p.sl ?? null, take_profit: p.tp ?? null })),
        ...spot,
      ],
      availableSymbols: symbolSuggestions(assetClass, rows.map((r) => r.symbol)),
      onSymbolChange: (next: string) => setChosen({ cls: assetClass, symbol: next }),
    };
  }, [connected, balances, base, entry.data, symbol, exchange, connection, testnet, accountKey, orders.data, conditional.data, positions.data, livePositions.data, assetClass, rows]);

  return {
    loaded, connection, connected, exchange, testnet, paper, accountKey, currency, metaTrader, rows,
    fillsLoading: fills.loading && rows.length === 0, fillsError: fills.error,
    activity: activity.data ?? EMPTY, activityLoading: activity.loading, activityError: activity.error,
    market, reloadNotes: notes.refresh,
  };
}
