// Paper fills for the fake backend: an order the user approved (in the chat or on a TradingView
// alert) is filled on a paper account at the market's price, as the service would: the quote cash
// pays for it, the asset lands in the balances, valued with the rest at the market's prices, the
// trade heads the history, and the account's live channels hear the new balances and the fill.
// The market's price is the last tick of the venue's stream when the backend follows one (the
// price the user's chart shows), else the scenario's. An order over the account's per-order limit, a buy that
// takes what the account holds past its exposure limit, or one the cash or holding cannot cover,
// is refused with its reason and changes nothing.
//
// The limits are the user's saved rule for the account ("binance:paper:demo-paper"), else the
// paper defaults the workstation shows.

export const PAPER_MAX_SINGLE_TRADE_USD = 250;
export const PAPER_MAX_EXPOSURE_USD = 2_500;

const QUOTES = ['USDT', 'USDC', 'USD', 'BTC'];

/** {base, quote, pair} of "BTC/USDT" or "BTCUSDT"; null when it reads as neither. */
export function splitSymbol(symbol) {
  const text = String(symbol ?? '').toUpperCase().replace(/[^A-Z0-9/]/g, '');
  const [a, b] = text.includes('/') ? text.split('/') : [null, null];
  if (a && b) return { base: a, quote: b, pair: `${a}${b}` };
  const quote = QUOTES.find((q) => text.endsWith(q) && text.length > q.length);
  return quote ? { base: text.slice(0, -quote.length), quote, pair: text } : null;
}

const round = (value, places) => Math.round(value * 10 ** places) / 10 ** places;

const CASH = ['USDT', 'USDC', 'USD', 'BUSD'];

/** What a spot account holds outside its cash, in USD. */
export function exposureOf(account) {
  return round((account?.balances ?? []).filter((b) => !CASH.includes(String(b.asset).toUpperCase())).reduce((sum, b) => sum + Math.max(0, Number(b.usd_value ?? 0)), 0), 2);
}
const usd = (value) => `$${value.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

/**
 * getScenario: the backend's current scenario (its markets and live snapshots); exchanges(): the
 * exchange model; ruleFor(key): the user's saved rule for an account key, or null; push(channel,
 * message): to the /live sockets holding the channel; streamPrice(exchange, pair): the last tick
 * of the venue's stream, or null.
 */
export function createPaperFills({ getScenario, exchanges, ruleFor, push, streamPrice = () => null }) {
  let nextTrade = 1;

  /** The per-order and exposure limits of an account, in USD. */
  function limitsOf(account) {
    const rule = ruleFor(`${account.exchange}:paper:${account.accountId ?? 'default'}`);
    const given = (name, fallback) => (Number(rule?.[name]) > 0 ? Number(rule[name]) : fallback);
    return { perOrder: given('max_single_trade_usd', PAPER_MAX_SINGLE_TRADE_USD), exposure: given('max_exposure_usd', PAPER_MAX_EXPOSURE_USD) };
  }

  /** The first paper account, as the model holds it (live, not a copy), or null. */
  function paperAccount() {
    const named = exchanges().accounts().find((a) => a.testnet);
    if (!named) return null;
    return exchanges().find(named.exchange, new URLSearchParams({ testnet: 'true', accountId: named.accountId ?? '' })) ?? null;
  }

  function marketPrice(exchange, pair) {
    const heard = Number(streamPrice(exchange, pair));
    if (Number.isFinite(heard) && heard > 0) return heard;
    const price = Number(getScenario()?.markets?.[exchange]?.[pair]?.price);
    return Number.isFinite(price) && price > 0 ? price : null;
  }

  /** The USD worth of one unit of `asset` on the account's venue now; null when it has no price. */
  function unitUsd(exchange, asset) {
    const name = String(asset).toUpperCase();
    if (CASH.includes(name)) return 1;
    return marketPrice(exchange, `${name}USDT`);
  }

  /**
   * Values every balance at the market's prices now (cents), and the account's total with them.
   * Answers the equity the dashboard shows at this moment: the total, with each coin at its exact
   * worth at these prices in place of its value in cents. A coin without a price keeps its last value.
   */
  function revalue(account) {
    let exact = 0;
    for (const b of account.balances ?? []) {
      const unit = unitUsd(account.exchange, b.asset);
      if (unit === null) continue;
      const worth = Number(b.total ?? 0) * unit;
      b.usd_value = round(worth, 2);
      if (!CASH.includes(String(b.asset).toUpperCase())) exact += worth - b.usd_value;
    }
    account.total_usd = round((account.balances ?? []).reduce((sum, b) => sum + Number(b.usd_value ?? 0), 0), 2);
    return round(account.total_usd + exact, 2);
  }

  const keyOf = (account) => `${account.exchange}#${account.testnet ? 'testnet' : 'live'}#${account.accountId}`;

  /** The account's open orders channel hears the fill, as the venue's order updates would tell it. */
  function publishFill(account, trade) {
    const key = keyOf(account);
    push(`orders:${key}`, {
      type: 'orders', exchangeKey: key,
      data: { open: [], events: [{ kind: 'filled', order_id: trade.order_id, symbol: trade.symbol, side: trade.side, qty: trade.qty, price: trade.price, timestamp_ms: trade.timestamp_ms }] },
    });
  }

  function publish(account) {
    const key = keyOf(account);
    const data = { ok: true, exchange: account.exchange, balances: account.balances, total_usd: account.total_usd, can_trade: true, currency: account.currency ?? 'USD', positions: account.positions ?? [] };
    const message = { type: 'account', exchangeKey: key, full: true, data };
    // A socket that subscribes later starts from the new balances, not the first ones.
    const kept = getScenario()?.live?.onSubscribe?.[`account:${key}`];
    if (Array.isArray(kept)) for (const m of kept) if (m?.type === 'account') m.data = structuredClone(data);
    push(`account:${key}`, message);
  }

  /**
   * Fills {exchange?, testnet, accountId, symbol, side, qty | quantity, price?}: {ok: true, trade, notional}
   * or {ok: false, error, detail} (nothing changed).
   */
  function fill(order) {
    // An order that names no account goes to the first paper account.
    const named = order?.exchange ? order : exchanges().accounts().find((a) => a.testnet) ?? {};
    const exchange = String(named.exchange ?? '');
    const query = new URLSearchParams({ testnet: String(order?.exchange ? order.testnet === true : true), accountId: named.accountId ?? '' });
    const account = exchange ? exchanges().find(exchange, query) : undefined;
    if (!account) return { ok: false, error: 'not_connected', detail: `no ${exchange || 'such'} account is connected` };
    if (!account.testnet) return { ok: false, error: 'live_refused', detail: 'the stand-ins trade paper accounts only' };
    const symbol = splitSymbol(order.symbol);
    const side = order.side === 'sell' ? 'sell' : order.side === 'buy' ? 'buy' : null;
    const qty = Number(order.qty ?? order.quantity);
    if (!symbol || !side || !(qty > 0)) return { ok: false, error: 'invalid_order', detail: 'symbol, side and a quantity above zero are required' };
    const price = Number(order.price) > 0 ? Number(order.price) : marketPrice(exchange, symbol.pair);
    if (!price) return { ok: false, error: 'no_price', detail: `no market price for ${symbol.pair}` };
    const notional = round(qty * price, 2);
    const limits = limitsOf(account);
    const limit = limits.perOrder;
    if (notional > limit) {
      return { ok: false, error: 'over_limit', detail: `This order is about ${usd(notional)}, over your ${usd(limit)} per-order limit.` };
    }
    if (side === 'buy' && exposureOf(account) + notional > limits.exposure) {
      return { ok: false, error: 'over_exposure', detail: `This order would take the account's holdings to about ${usd(exposureOf(account) + notional)}, over your ${usd(limits.exposure)} exposure limit.` };
    }
    const balances = account.balances ?? [];
    const holding = (asset) => balances.find((b) => b.asset === asset);
    const fee = round(notional * 0.001, 4);
    const cash = holding(symbol.quote);
    const asset = holding(symbol.base);
    if (side === 'buy' && Number(cash?.free ?? 0) < notional + fee) {
      return { ok: false, error: 'insufficient_balance', detail: `${symbol.quote} on the account does not cover ${usd(notional + fee)}.` };
    }
    if (side === 'sell' && Number(asset?.free ?? 0) < qty) {
      return { ok: false, error: 'insufficient_balance', detail: `the account holds less than ${qty} ${symbol.base}.` };
    }
    const sign = side === 'buy' ? 1 : -1;
    const move = (entry, asset, by, unitUsd) => {
      const row = entry ?? { asset, free: 0, locked: 0, total: 0, usd_value: 0 };
      row.free = round(Number(row.free ?? 0) + by, 8);
      row.total = round(Number(row.total ?? 0) + by, 8);
      row.usd_value = round(row.total * unitUsd, 2);
      if (!entry) balances.push(row);
    };
    const quoteUsd = symbol.quote === 'BTC' ? (marketPrice(exchange, 'BTCUSDT') ?? 0) : 1;
    move(cash, symbol.quote, -sign * notional - fee, quoteUsd);
    const before = Number(asset?.total ?? 0);
    move(asset, symbol.base, sign * qty, price * quoteUsd);
    account.balances = balances.filter((b) => Number(b.total) > 0);
    revalue(account);
    if (side === 'buy') {
      // The average price paid for what the account now holds; unknown stays unknown when part of
      // the holding came at a price nobody knows.
      const prices = (account.entry_prices ??= {});
      const known = Number(prices[symbol.base]) > 0;
      if (before <= 0) prices[symbol.base] = price;
      else if (known) prices[symbol.base] = round((Number(prices[symbol.base]) * before + qty * price) / (before + qty), 8);
    }
    const trade = {
      id: `paper-t${nextTrade}`, order_id: `paper-o${nextTrade}`, symbol: symbol.pair, side, qty, price,
      fee, fee_asset: symbol.quote, timestamp_ms: Date.now(),
    };
    nextTrade += 1;
    account.trades = [trade, ...(account.trades ?? [])];
    publish(account);
    publishFill(account, trade);
    return { ok: true, trade, notional };
  }

  return { fill, limitsOf, paperAccount, marketPrice, revalue };
}
