// The market tools of the fake backend, from the scenario's "marketTools":
//   POST /screener/scan         {ok, source, timeframe, conditions, condition_count, scanned, rows}; with
//                               "scanError" (text) {ok: false, error} instead ("rate_limited", "needs_venue")
//   GET  /screener/heatmap      the tiles of "heatmap": { [universe]: [{symbol, price, changePct, volume}] };
//                               "heatmapError" answers {ok: false, error}; an unknown universe "needs_venue"
//   GET  /me/journal/week       "journal": { [account key]: { [week start date or "current"]: report } }, with
//                               "journalAccounts" (the user's accounts); an asked account the table lacks is
//                               answered with the first account's report (another account); a week it lacks
//                               answers an empty report
//                               With "journalFromAccount": the week is built from the paper account's own
//                               trades (paperAccount() given to createMarketTools): its fills, and each sale
//                               matched to the buys before it (first bought, first sold) as a closed trade
//                               with its result after fees, its reasons from the trade notes
//   GET  /me/trade-notes        the notes of "tradeNotes" and those posted since; a note with
//                               "reasons" ({en, de, ...}) gives its reason in the user's language
//   POST /me/trade-notes        keeps the note and answers {ok, note}
// Requests are recorded by the backend as every other.

import { sayIn } from './demoTexts.mjs';

const DAY_MS = 86_400_000;

function weekStartOf(ms) {
  const d = new Date(ms);
  const midnight = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
  return midnight - ((d.getUTCDay() + 6) % 7) * DAY_MS;
}

const round2 = (v) => Math.round(v * 100) / 100;

/** The closed trades and the fills of `trades` (any order) in [from, to), with reasons from `notes`. */
export function journalOfTrades(trades, notes, from, to, currency = 'USD') {
  const reasonOf = (trade, kind) => notes.find((n) => n.kind === kind && n.order_id === trade.order_id) ?? null;
  const held = new Map();
  const closed = [];
  for (const tr of [...trades].sort((a, b) => a.timestamp_ms - b.timestamp_ms)) {
    const lots = held.get(tr.symbol) ?? [];
    held.set(tr.symbol, lots);
    const feeUsd = Number(tr.fee ?? 0);
    if (tr.side === 'buy') {
      lots.push({ qty: tr.qty, price: tr.price, feePer: feeUsd / tr.qty, trade: tr });
      continue;
    }
    let left = tr.qty;
    let cost = 0;
    let matched = 0;
    let opener = null;
    // A sale closes what the same hand opened first (the Sentinel's sale its own buy, not the
    // user's older lot), then the oldest lots.
    const seller = reasonOf(tr, 'close')?.origin;
    const order = [...lots].sort((a, b) => Number((reasonOf(b.trade, 'open')?.origin ?? 'you') === seller) - Number((reasonOf(a.trade, 'open')?.origin ?? 'you') === seller));
    for (const lot of order) {
      if (left <= 1e-12) break;
      const take = Math.min(left, lot.qty);
      cost += take * (lot.price + lot.feePer);
      matched += take;
      opener ??= lot.trade;
      lot.qty -= take;
      left -= take;
    }
    held.set(tr.symbol, lots.filter((lot) => lot.qty > 1e-12));
    // A sale of what was held before any trade listed has no known entry: no result to count.
    if (!(matched > 0) || tr.timestamp_ms < from || tr.timestamp_ms >= to) continue;
    const open = opener && reasonOf(opener, 'open');
    const close = reasonOf(tr, 'close');
    const base = tr.symbol.replace(/USDT$/, '');
    closed.push({
      symbol: `${base}/USDT`, direction: 'long', entry: round2(cost / matched), exit: tr.price,
      pnl: round2(matched * tr.price - cost - feeUsd * (matched / tr.qty)), currency, close_ts: tr.timestamp_ms,
      who: close?.origin ?? open?.origin ?? 'you', why_open: open?.reason ?? '', why_close: close?.reason ?? '',
    });
  }
  const fills = trades.filter((tr) => tr.timestamp_ms >= from && tr.timestamp_ms < to).length;
  return { trades: closed, fills };
}

// language(): the user's interface language, as the account last said it.
export function createMarketTools(scenario, paperAccount = () => null, language = () => null) {
  let posted = [];
  let nextId = 1;
  const tools = () => scenario().marketTools ?? {};
  const notes = () => [...(tools().tradeNotes ?? []), ...posted].map(({ reasons, ...note }) => (reasons ? { ...note, reason: sayIn(reasons, language()) } : note));

  function journal(url) {
    const t = tools();
    const table = t.journal ?? {};
    const accounts = t.journalAccounts ?? [];
    const asked = url.searchParams.get('account') ?? '';
    const week = url.searchParams.get('week');
    const key = Object.hasOwn(table, asked) ? asked : Object.keys(table)[0] ?? asked;
    const current = !week;
    const start = current ? weekStartOf(Date.now()) : weekStartOf(Date.parse(`${week}T00:00:00Z`));
    const weeks = table[key] ?? {};
    const found = current ? weeks.current : weeks[new Date(start).toISOString().slice(0, 10)];
    const report = {
      week_start: start, week_end: start + 7 * DAY_MS, trades: [], totals: [], accounts, account: null, active: false, fills: 0, coach: null,
      ...(found ?? {}),
    };
    const account = t.journalFromAccount ? paperAccount() : null;
    if (account) {
      const { trades, fills } = journalOfTrades(account.trades ?? [], notes(), start, start + 7 * DAY_MS, account.currency ?? 'USD');
      const pnl = round2(trades.reduce((sum, x) => sum + x.pnl, 0));
      const equity = Number(account.total_usd ?? 0);
      Object.assign(report, {
        trades, fills, active: true, coach: null,
        totals: trades.length > 0 ? [{ pnl, pct: equity > 0 ? round2((pnl / equity) * 100) : null, currency: account.currency ?? 'USD' }] : [],
      });
      return { ok: true, report, in_progress: current, account_key: key, accounts };
    }
    if (report.trades) {
      // Trades given by day and hour are placed in the asked week.
      report.trades = report.trades.map((tr) => (typeof tr.day === 'number' ? { ...tr, close_ts: start + tr.day * DAY_MS + (tr.hour ?? 12) * 3_600_000 } : tr));
    }
    return { ok: true, report, in_progress: current, account_key: key, accounts };
  }

  return {
    reset() {
      posted = [];
      nextId = 1;
    },
    /** Keeps a note as the agent's journal would ({kind, origin, symbol, reason, ...}). */
    keep(note) {
      posted.push({ id: `note-${nextId++}`, created_ms: Date.now(), ...note });
    },
    http(method, url, body) {
      const t = tools();
      const key = `${method} ${url.pathname}`;
      if (key === 'POST /screener/scan') {
        if (t.scanError) return [200, { ok: false, error: t.scanError }];
        const rows = t.scanRows ?? [];
        return [200, {
          ok: true, source: body?.exchange ?? '', timeframe: body?.interval ?? '1h', conditions: '',
          condition_count: Array.isArray(body?.conditions) ? body.conditions.length : 0, scanned: t.scanned ?? rows.length, rows,
        }];
      }
      if (key === 'GET /screener/heatmap') {
        if (t.heatmapError) return [200, { ok: false, error: t.heatmapError }];
        const universe = url.searchParams.get('universe') ?? '';
        const tiles = (t.heatmap ?? {})[universe];
        if (!tiles) return [200, { ok: false, error: 'needs_venue' }];
        const publicFeed = universe === 'crypto_top' && !url.searchParams.get('exchange');
        return [200, { ok: true, universe, source: publicFeed ? 'Binance' : url.searchParams.get('exchange'), window: universe === 'us_stocks' ? 'day' : '24h', public_feed: publicFeed, tiles }];
      }
      if (key === 'GET /me/journal/week') return [200, journal(url)];
      if (key === 'GET /me/trade-notes') return [200, { notes: notes() }];
      if (key === 'POST /me/trade-notes') {
        const reason = typeof body?.reason === 'string' ? body.reason.trim() : '';
        if (!reason || typeof body?.symbol !== 'string') return [400, { error: 'symbol and reason are required' }];
        const note = { id: `note-${nextId++}`, kind: 'note', origin: 'user', created_ms: Date.now(), ...body, reason };
        posted.push(note);
        return [200, { ok: true, note }];
      }
      return null;
    },
  };
}
