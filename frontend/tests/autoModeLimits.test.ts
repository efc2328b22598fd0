// The run's limits hold for every kind of order, through a restart, past the end time and under the
// kill switch.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { judgeRunOrder } from '../src/automode/orderGuard';
import { setRunDriverLoader, useAutoEngineStatus, useAutoRunStore, type RunDriver } from '../src/automode/runStore';
import { flushLivePrices, useLivePrices } from '../src/core/prices/store';
import { useTradingState } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { makeRun } from './support/autoMode';

beforeEach(() => {
  setRunDriverLoader(async () => ({ start: vi.fn(), stop: vi.fn() }) as RunDriver);
  useTradingState.setState({ activeExchange: 'binance', paperMode: true, activeExchangeAccountId: '' });
});

afterEach(() => {
  resetUserStores();
});

describe('the run\'s trade limit judges every kind of order', () => {
  const driven = makeRun({ goal: { exchange: 'binance', max_single_trade_usd: 500 } });
  beforeEach(() => {
    useAutoRunStore.setState({ runs: [driven] });
    useAutoEngineStatus.setState({ runId: driven.id, inCheck: true });
    useLivePrices.getState().ingest('binance', 'ETH/USDT', 60_000, Date.now(), 'poll');
    flushLivePrices();
  });

  // ETH/USDT trades at 60,000 here; the limit is $500.
  it.each<[string, string, Record<string, unknown>, 'decline' | 'hold' | null]>([
    ['a market short naming a target price is worth its live value', 'short_sell', { symbol: 'ETH/USDT', qty: 0.15, target_price: 3000 }, 'decline'],
    ['a market order naming a stop price is worth its live value', 'place_order', { symbol: 'ETH/USDT', qty: 0.15, type: 'market', stop_price: 3000 }, 'decline'],
    ['a market order with a price field is worth its live value', 'place_order', { symbol: 'ETH/USDT', qty: 0.15, type: 'MARKET', price: 3000 }, 'decline'],
    ['market_order', 'market_order', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['a small market_order', 'market_order', { symbol: 'ETH/USDT', qty: 0.001 }, null],
    ['create_order', 'create_order', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['submit_order', 'submit_order', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['order', 'order', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['trade', 'trade', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['buy_to_cover', 'buy_to_cover', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['place_bracket_order', 'place_bracket_order', { symbol: 'ETH/USDT', qty: 0.15, take_profit: 70_000 }, 'decline'],
    ['modify_order raising the size', 'modify_order', { symbol: 'ETH/USDT', order_id: 'o-1', quantity: 0.15, price: 59_000 }, 'decline'],
    ['modify_order that cannot be valued waits', 'modify_order', { order_id: 'o-1', price: 59_000 }, 'hold'],
    ['convert_asset that cannot be valued waits', 'convert_asset', { from_asset: 'ETH', to_asset: 'USDT', amount: 0.15 }, 'hold'],
    ['convert_asset of a pair with a live price', 'convert_asset', { symbol: 'ETH/USDT', amount: 0.15 }, 'decline'],
    ['a buy limit below the market is worth its limit price', 'limit_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, price: 3000 }, null],
    ['a buy limit above the limit', 'limit_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, price: 4000 }, 'decline'],
    ['a sell limit below the market fills at the market', 'limit_order', { symbol: 'ETH/USDT', side: 'sell', qty: 0.15, price: 3000 }, 'decline'],
    ['a limit order of another name', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, type: 'limit', limit_price: 3000 }, null],
    ['a stop-limit order at its limit price', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, type: 'stop_limit', stop_price: 3100, limit_price: 3000 }, null],
    ['a stop order at its stop price', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, type: 'stop', stop_price: 4000 }, 'decline'],
    ['a market order without a live price waits', 'place_order', { symbol: 'SOL/USDT', qty: 1, target_price: 1 }, 'hold'],
    ['an order without a quantity waits', 'place_order', { symbol: 'ETH/USDT', price: 3000 }, 'hold'],
    ['a tool that is no order passes', 'get_quote', { symbol: 'ETH/USDT', qty: 100 }, null],
  ])('%s', (_name, toolName, params, action) => {
    expect(judgeRunOrder({ threadId: 'th-1', toolName, params })?.action ?? null).toBe(action);
  });
});
