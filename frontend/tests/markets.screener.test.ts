import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setCurrentUserEmail, userScopedKey } from '../src/core/backend';
import { resetUserStores } from '../src/core/userChange';
import { applyUiAction, openScreener, resetUiActionMemory } from '../src/core/intents';
import { marketsAttention } from '../src/markets/MarketOverlays';
import { conditionLabel, nextSort, sortRows, tileColour, universeFor, INITIAL_SORT, type ScanRow } from '../src/markets/screener/rules';
import { MAX_PINS, openScreenerFromAction, openScreenerFromAgent, PINS_KEY, PRESETS, useScreener, type Condition } from '../src/markets/screener/store';
import { flooredWeights, squarify } from '../src/markets/screener/treemap';

beforeEach(() => {
  useScreener.setState(useScreener.getInitialState(), true);
  useScreener.setState({ pins: [] });
  resetUiActionMemory();
});

const row = (symbol: string, score: number, matched = true, price = 1, met = 1): ScanRow => ({ symbol, score, matched, price, met });

describe('screener rows', () => {
  const rows = [row('AAA', 1), row('BBB', 3), row('CCC', 2, false), row('DDD', 2, true)];

  it('sorts by strength, pins first, ties matching first then by symbol', () => {
    expect(sortRows(rows, INITIAL_SORT, []).map((r) => r.symbol)).toEqual(['BBB', 'DDD', 'CCC', 'AAA']);
    expect(sortRows(rows, INITIAL_SORT, ['AAA']).map((r) => r.symbol)).toEqual(['AAA', 'BBB', 'DDD', 'CCC']);
    const ascending = nextSort(INITIAL_SORT, 'score');
    expect(ascending).toEqual({ column: 'score', descending: false });
    expect(sortRows(rows, ascending, ['BBB']).map((r) => r.symbol)).toEqual(['BBB', 'AAA', 'DDD', 'CCC']);
    expect(nextSort(ascending, 'symbol')).toEqual({ column: 'symbol', descending: true });
    expect(sortRows(rows, { column: 'symbol', descending: false }, []).map((r) => r.symbol)).toEqual(['AAA', 'BBB', 'CCC', 'DDD']);
  });

  it.each([true, false])('puts a row without a price last whichever way prices sort (descending %s)', (descending) => {
    const priced = [row('AAA', 1, true, 3), row('BBB', 1, true, NaN), row('CCC', 1, true, 1), { ...row('DDD', 1, true, 2), price: undefined as unknown as number }];
    const order = sortRows(priced, { column: 'price', descending }, []).map((r) => r.symbol);
    expect(order).toEqual(descending ? ['AAA', 'CCC', 'BBB', 'DDD'] : ['CCC', 'AAA', 'BBB', 'DDD']);
  });

  afterEach(() => setCurrentUserEmail(null));

  it('keeps the last 50 pins in the user\'s storage: a 51st drops the oldest, a second toggle removes', () => {
    setCurrentUserEmail('a@orbeline.test');
    const store = useScreener.getState();
    for (let i = 0; i < MAX_PINS + 1; i += 1) store.togglePin(`S${i}`);
    const pins = useScreener.getState().pins;
    expect(pins).toHaveLength(MAX_PINS);
    expect(pins[0]).toBe('S1');
    expect(JSON.parse(localStorage.getItem(userScopedKey(PINS_KEY))!)).toEqual(pins);
    useScreener.getState().togglePin('S10');
    expect(useScreener.getState().pins).not.toContain('S10');
  });

  it("pins are the user's: the shared key of before goes to the first user who reads it, and no other user sees them", () => {
    localStorage.setItem(PINS_KEY, JSON.stringify(['BTC/USDT', 'ETH/USDT']));
    const pinsOf = (email: string) => {
      setCurrentUserEmail(email);
      return JSON.parse(localStorage.getItem(userScopedKey(PINS_KEY)) ?? 'null') as unknown;
    };
    const changeTo = (email: string) => {
      setCurrentUserEmail(email);
      resetUserStores();
      useScreener.getState().openView('screener');
    };

    // The store was made before sign-in told who is signed in.
    changeTo('a@orbeline.test');
    expect(useScreener.getState().pins).toEqual(['BTC/USDT', 'ETH/USDT']);
    expect(localStorage.getItem(PINS_KEY)).toBeNull();
    useScreener.getState().togglePin('SOL/USDT');

    changeTo('b@orbeline.test');
    expect(useScreener.getState().pins).toEqual([]);
    useScreener.getState().togglePin('XRP/USDT');
    expect(pinsOf('b@orbeline.test')).toEqual(['XRP/USDT']);
    expect(pinsOf('a@orbeline.test')).toEqual(['BTC/USDT', 'ETH/USDT', 'SOL/USDT']);

    changeTo('a@orbeline.test');
    expect(useScreener.getState().pins).toEqual(['BTC/USDT', 'ETH/USDT', 'SOL/USDT']);
    // Signed out: nothing read or kept.
    changeTo('');
    expect(useScreener.getState().pins).toEqual([]);
  });
});

describe('condition labels', () => {
  it.each<[Condition, string]>([
    [{ type: 'rsi', above: 75 }, 'RSI over 75'],
    [{ type: 'rsi', above: 'x' }, 'RSI over 70'],
    [{ type: 'rsi', below: '25' }, 'RSI under 25'],
    [{ type: 'rsi' }, 'RSI under 30'],
    [{ type: 'ma_cross' }, '20/50 average cross up'],
    [{ type: 'ma_cross', direction: 'down', fast: 9, slow: 21 }, '9/21 average cross down'],
    [{ type: 'price_vs_ma' }, 'Price over the 200-bar average'],
    [{ type: 'price_vs_ma', side: 'below', period: 50 }, 'Price under the 50-bar average'],
    [{ type: 'breakout' }, 'Above the 20-bar high'],
    [{ type: 'breakout', direction: 'low', bars: 0 }, 'Below the 20-bar low'],
    [{ type: 'volume_spike' }, 'Volume 2x average'],
    [{ type: 'volume_spike', multiple: 1.5 }, 'Volume 1.5x average'],
    [{ type: 'move' }, 'Up 3%'],
    [{ type: 'move', direction: 'down', pct: 5 }, 'Down 5%'],
    [{ type: 'move', direction: 'any' }, 'Moved 3%'],
    [{ type: 'atr' }, 'Volatility filter'],
    [{ type: 'candle', pattern: 'hammer' }, 'Hammer'],
    [{ type: 'candle', pattern: 'shooting_star' }, 'Shooting star'],
    [{ type: 'candle', pattern: 'doji' }, 'Doji'],
    [{ type: 'candle', pattern: 'bearish_engulfing' }, 'Bearish engulfing'],
    [{ type: 'candle', pattern: 'morning_star' }, 'Bullish engulfing'],
    [{ type: 'gap' }, 'Gap up 0.5%'],
    [{ type: 'gap', direction: 'down', pct: 2 }, 'Gap down 2%'],
    [{ type: 'high_low' }, 'Near the 52-week high'],
    [{ type: 'high_low', side: 'low' }, 'Near the 52-week low'],
    [{ type: 'high_low', lookback: '20d' }, 'Near the 20-day high'],
    [{ type: 'high_low', lookback: '20d', side: 'low' }, 'Near the 20-day low'],
    [{ type: 'near_level', side: 'support' }, 'Near support'],
    [{ type: 'near_level', side: 'resistance' }, 'Near resistance'],
    [{ type: 'near_level' }, 'Near support or resistance'],
    [{ type: '<b>odd</b>' }, '<b>odd</b>'],
  ])('%j reads "%s"', (condition, label) => {
    expect(conditionLabel(condition)).toBe(label);
  });
});

describe('heatmap', () => {
  it.each([
    ['mt5#demo', 'forex_majors'], ['oanda', 'forex_majors'], ['ctrader_1', 'forex_majors'], ['alpaca', 'us_stocks'],
    ['tradier:paper', 'us_stocks'], ['kraken', 'crypto_top'], ['', 'crypto_top'],
  ])('exchange %s opens on %s', (exchange, universe) => {
    expect(universeFor(exchange)).toBe(universe);
  });

  it('gives a zero-volume tile 0.5 % of the total and areas in proportion', () => {
    expect(flooredWeights([1000, 0, -5])).toEqual([1000, 5, 5]);
    expect(flooredWeights([0, 0])).toEqual([1, 1]);
    const weights = [500, 300, 120, 60, 15, 5, 0];
    const placed = squarify(weights, (w) => w, { x: 0, y: 0, w: 600, h: 400 });
    const total = flooredWeights(weights).reduce((a, b) => a + b, 0);
    const area = 600 * 400;
    for (const p of placed) {
      const expected = (Math.max(p.item, total * 0.005) / total) * area;
      expect(Math.abs(p.w * p.h - expected) / expected).toBeLessThan(0.01);
      expect(p.x).toBeGreaterThanOrEqual(-1e-6);
      expect(p.x + p.w).toBeLessThanOrEqual(600 + 1e-6);
      expect(p.y + p.h).toBeLessThanOrEqual(400 + 1e-6);
    }
    expect(placed.reduce((a, p) => a + p.w * p.h, 0)).toBeCloseTo(area, 3);
  });

  it('lays out volumes near the largest number as finite tiles filling the box', () => {
    const placed = squarify([1e308, 1.5e308, 5e307, 0], (w) => w, { x: 0, y: 0, w: 600, h: 400 });
    expect(placed).toHaveLength(4);
    for (const p of placed) expect([p.x, p.y, p.w, p.h].every(Number.isFinite)).toBe(true);
    expect(placed.reduce((a, p) => a + p.w * p.h, 0)).toBeCloseTo(600 * 400, 3);
  });

  it('lays rows along the shorter side while the worst aspect ratio does not worsen', () => {
    // 6,6,4,3,2,2,1 in a 6 x 4 box: the classic example; the first row holds two tiles on the short side.
    const placed = squarify([6, 6, 4, 3, 2, 2, 1], (w) => w, { x: 0, y: 0, w: 6, h: 4 });
    const first = placed.slice(0, 2);
    expect(first.every((p) => p.x === 0 && Math.abs(p.w - 3) < 1e-9)).toBe(true);
    expect(placed[2]!.x).toBeCloseTo(3);
  });

  it.each<[number | null, string]>([
    [null, 'rgba(120,128,140,0.35)'], [0.004, 'rgba(120,128,140,0.35)'], [-0.004, 'rgba(120,128,140,0.35)'],
    [1, 'rgba(22,163,74,0.38)'], [-2.5, 'rgba(220,38,38,0.57)'], [12, 'rgba(22,163,74,0.90)'],
  ])('change %s is coloured %s', (change, colour) => {
    expect(tileColour(change)).toBe(colour);
  });
});

describe('opening the screener', () => {
  it('reads the action: view, own screen with the 1h default, universe, first 60 symbols', () => {
    openScreenerFromAction({ view: 'heatmap', heatmap: 'us_stocks' });
    expect(useScreener.getState()).toMatchObject({ open: true, view: 'heatmap', heatmap: 'us_stocks', runId: 0 });
    openScreenerFromAgent({ conditions: [{ type: 'rsi', below: 25 }, 'junk'], symbols: Array.from({ length: 70 }, (_, i) => i), universe: 'crypto_top', heatmap: 'moon' });
    const s = useScreener.getState();
    expect(s.view).toBe('screener');
    expect(s.runId).toBe(1);
    expect(s.heatmap).toBe('us_stocks');
    expect(s.query.interval).toBe('1h');
    expect(s.query.conditions).toEqual([{ type: 'rsi', below: 25 }]);
    expect(s.query.symbols).toHaveLength(60);
    expect(s.query.symbols![0]).toBe('0');
    openScreenerFromAction('nonsense');
    expect(useScreener.getState().query).toBe(s.query);
    const hostile = { toString: 1 };
    expect(() => openScreenerFromAction({ conditions: [{ type: hostile }, { type: 'rsi', pattern: hostile }], symbols: [hostile, 'BTC/USDT'], interval: hostile })).not.toThrow();
    expect(useScreener.getState().query).toMatchObject({ conditions: [{ type: 'rsi' }], symbols: ['BTC/USDT'], interval: '1h' });
    expect(() => conditionLabel({ type: 'candle', pattern: hostile } as unknown as Condition)).not.toThrow();
  });

  it('opens the view the command palette names', () => {
    openScreener('heatmap');
    expect(useScreener.getState()).toMatchObject({ open: true, view: 'heatmap' });
    openScreener('screener');
    expect(useScreener.getState().view).toBe('screener');
  });

  it('is what the "open_screener" interface action calls, and names the markets area while open', () => {
    expect(marketsAttention()).toBeNull();
    applyUiAction('open_screener', { view: 'heatmap', heatmap: 'forex_majors' });
    expect(useScreener.getState()).toMatchObject({ open: true, view: 'heatmap', heatmap: 'forex_majors' });
    expect(marketsAttention()).toBe('markets');
  });

  it('starts on the oversold preset', () => {
    expect(useScreener.getState().query).toBe(PRESETS[0]!.query);
    expect(PRESETS.map((p) => p.id)).toEqual(['oversold', 'breakout', 'high_52w', 'engulfing', 'near_support', 'gap_up']);
  });
});
