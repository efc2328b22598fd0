// npx vitest bench --run tests/attribution.bench.ts (from frontend/); figures in bench/README.md.
import { bench, describe } from 'vitest';
import { annotateHistoryRows, attributeFills, type HistoryRow, type MatchRecord, type TradeNote } from '../src/core/attribution';

// A fixed pseudo-random sequence, so every run measures the same history.
function lcg(seed: number) {
  let s = seed;
  return () => {
    s = (Math.imul(s, 1_664_525) + 1_013_904_223) >>> 0;
    return s / 2 ** 32;
  };
}

const random = lcg(42);
const SYMBOLS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'DOGEUSDT', 'ADAUSDT', 'AVAXUSDT', 'LINKUSDT', 'DOTUSDT', 'BNBUSDT'];
const VENUES = ['okx', 'binance', 'kraken#live#a1'];
const START = 1_700_000_000_000;
const SPAN = 90 * 86_400_000;

const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)] as T;

// A third of the fills carry an order id, often shared by two or three partial fills.
const records: MatchRecord[] = Array.from({ length: 2_000 }, (_, i) => ({
  id: String(10_000 + i),
  order_id: random() < 0.33 ? `o${Math.floor(i / 3)}` : null,
  symbol: pick(SYMBOLS),
  side: random() < 0.5 ? 'buy' : 'sell',
  ts: START + Math.floor(random() * SPAN),
  price: 50 + random() * 100,
  exchange: pick(VENUES),
}));

// Notes near fills (so the time pass has work), some by order, some by trade id, a few strays.
const notes: TradeNote[] = Array.from({ length: 1_000 }, (_, i) => {
  const r = records[Math.floor(random() * records.length)] as MatchRecord;
  const kind = random() < 0.6 ? 'open' : random() < 0.9 ? 'close' : 'adjust';
  return {
    id: i,
    kind,
    symbol: r.symbol.replace('USDT', '/USDT'),
    side: random() < 0.8 ? r.side : null,
    exchange: random() < 0.7 ? r.exchange : null,
    order_id: random() < 0.3 ? r.order_id : null,
    trade_id: random() < 0.1 ? r.id : null,
    fill_ts: r.ts + Math.floor((random() - 0.5) * 20 * 60_000),
    created_ms: r.ts,
    stop_loss: kind === 'open' ? r.price * 0.97 : null,
    take_profit: kind === 'open' ? r.price * 1.05 : null,
    reason: 'setup',
    origin: pick(['agent', 'you', 'auto_mode', 'sentinel']),
  };
});

const rows: HistoryRow[] = records.map((r, i) => ({
  id: i, side: r.side, symbol: r.symbol, qty: 1, price: r.price, ts: '', exchange: r.exchange ?? '', trigger_type: null,
}));

describe('trade attribution, 2,000 fills and 1,000 notes', () => {
  bench('attributeFills', () => {
    attributeFills(records, notes);
  });

  bench('annotateHistoryRows (attribution and row copies)', () => {
    annotateHistoryRows(rows, records, notes);
  });
});
