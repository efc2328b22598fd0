// The "account" panel: the live picture of the one active trading account.
import { Eye, EyeOff } from 'lucide-react';
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAccountRisk } from '../../agent/riskSettings';
import {
  fillsByExchange, getEquityHistory, getEquitySnapshot, getLiveDailyPnl, getLiveEntryPrices, getLiveExchangeAccount,
  getLiveExchangeSnapshots, getLiveOpenOrdersCounted, getLivePositionsCounted, getLiveRecentTrades, getMarkPrices, listConditionalOrders,
  listPositions, recordEquitySnapshot, UNREADABLE_DAILY_PNL, usePolledQuery,
} from '../../core/bridge';
import type { EquityPoint, ExchangeAccountSummary, LivePosition, LiveTrade } from '../../core/bridge/types';
import { useActiveAccountEquity, type CashMode } from '../../core/equity';
import { formatMoney } from '../../core/format/money';
import { getFmt, useI18n } from '../../core/i18n/store';
import { ownAccountName } from '../../core/venues/accountName';
import { useUiIntents } from '../../core/intents';
import { liveAccountKey } from '../../core/live';
import { useLivePriceMap } from '../../core/prices';
import { Tooltip } from '../../core/Tooltip';
import { findStoppedExchangeEntry, useTradingState } from '../../core/tradingState';
import { assetClassOf, brokerIdentity, cashModelOf, isMetaTraderAccount, useAccountCurrency } from '../../core/venues';
import { useSentinelStore } from '../../sentinel/store';
import { activeConnection } from '../account/AccountSwitcher';
import { useConnections, type Connection } from '../account/connections';
import { AnimatedFigure, Busy, ErrorLine, Sparkline } from './Figures';
import { holdingRows, type HoldingRow } from './holdings';
import {
  accountFromLiveSnapshot, countedOrdersFromLiveSnapshot, dailyPnlFromLiveSnapshot, countedPositionsFromLiveSnapshot, useLiveAccountQuery,
} from './liveQuery';
import { BrokerPositionsList, HoldingsList, OpenOrdersList, Section } from './Lists';
import { mergeOrders } from './orders';
import { PositionDialog, type PositionDetail } from './PositionDialog';
import { MarketHoursBadge } from './MarketBadge';
import { usePrivacy } from './privacy';
import { brokerStillConnecting, needsReentry } from './reentry';
import { sparkChange, sparkPeriod, sparkSeries, type SparkPoint } from './sparkline';
import {
  accountValues, balancePoints, cashText, costBasisFromFills, DAY_MS, heldAssets, num, paperUnrealized, periodResult, quoteOfBalances,
  saneLivePrice, startOfUtcDay, sumKnown, thesisBySymbol, todayResult, type TransferContext,
} from './values';
import { useCredentialReentryBridge } from './credentials';
import { renderCounts } from './renderCounts';
import { signedMoney, signedShare } from './signed';

const SENTINEL_ACTIVE = new Set(['watching', 'acting', 'alert']);
const MAX_ENTRY_ASSETS = 12;
const NONE: never[] = [];



/** A share as a bare figure (its template adds "%"). */
function shareFigure(value: number, digits: number): string {
  return getFmt().number(value, { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

/**
 * "2 open": one run of its own, so in right-to-left texts its count never joins the figure before it;
 * a space (not a margin) sets it apart, so read or copied as text it does not run into that figure
 * ("1.800,72 $1 offen").
 */
function OpenCount({ count }: { count: number }) {
  const t = useI18n((s) => s.t);
  return <bdi className="text-[10px] text-fg-3" data-testid="open-count">{' '}{getFmt().number(count)} {t('app.open', 'open')}</bdi>;
}

function toneOf(value: number): string {
  return value >= 0 ? 'text-pos' : 'text-neg';
}

/** The account panel's content. */
export function AccountDashboard() {
  const t = useI18n((s) => s.t);
  const { connected, loaded } = useConnections();
  const exchange = useTradingState((s) => s.activeExchange);
  const activeAccountId = useTradingState((s) => s.activeExchangeAccountId);
  const paperMode = useTradingState((s) => s.paperMode);
  const setRequestedModal = useUiIntents((s) => s.setRequestedModal);
  const connection = activeConnection(connected, exchange, activeAccountId, paperMode);

  if (!loaded) {
    return <div className="flex h-full items-center justify-center" data-testid="dashboard-loading"><Busy text="" /></div>;
  }
  if (!connection) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 px-6 text-center" data-testid="dashboard-no-account">
        <p className="text-sm font-semibold text-fg-1">{t('dashboard.no_account_title', 'No trading account connected')}</p>
        <p className="text-xs text-fg-3">{t('dashboard.no_account_body', 'Connect an exchange or broker account to see your portfolio.')}</p>
      </div>
    );
  }
  const name = ownAccountName(connection.accountName) || brokerIdentity(connection, connection.exchange).displayName;
  if (connection.connection_status === 'needs_reauth') {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 px-6 text-center" data-testid="dashboard-reauth">
        <span className="vorn-live-dot h-2 w-2 rounded-full bg-neg" />
        <p className="text-sm font-semibold text-fg-1">{t('dashboard.connection_lost', '{name} connection lost', { name })}</p>
        <p className="text-xs text-fg-3">
          {t('dashboard.key_rejected', 'Your {name} API key was rejected (it may have expired or been revoked). Reconnect to restore your portfolio.', { name })}
        </p>
        <button type="button" className="mt-1 rounded-md bg-accent px-3 py-1.5 text-xs font-semibold text-black hover:bg-accent/90" onClick={() => setRequestedModal('exchanges')}>
          {t('dashboard.reconnect', 'Reconnect')}
        </button>
        <ReentrySync connection={connection} />
      </div>
    );
  }
  return <Dashboard connection={connection} name={name} />;
}

/** The re-entry prompt of an account the panel cannot show at all. */
function ReentrySync({ connection }: { connection: Connection }) {
  useCredentialReentryBridge({
    connection, margin: isMetaTraderAccount(connection.exchange, connection), paper: Boolean(connection.testnet),
    accountError: null, positionsError: null, decide: needsReentry,
  });
  return null;
}

interface HeldData {
  account: ExchangeAccountSummary | null;
  positions: LivePosition[] | null;
  trades: LiveTrade[] | null;
}

function Dashboard({ connection, name }: { connection: Connection; name: string }) {
  renderCounts.dashboard += 1;
  const t = useI18n((s) => s.t);
  const exchange = useTradingState((s) => s.activeExchange);
  const activeAccountId = useTradingState((s) => s.activeExchangeAccountId);
  const paperMode = useTradingState((s) => s.paperMode);
  const stoppedExchanges = useTradingState((s) => s.stoppedExchanges);
  const resumeExchange = useTradingState((s) => s.resumeExchange);
  const hidden = usePrivacy((s) => s.hideBalances);
  const toggleHidden = usePrivacy((s) => s.toggleHideBalances);
  const sentinel = useSentinelStore((s) => s.sentinel);

  const paper = Boolean(connection.testnet);
  const reauth = connection.connection_status === 'needs_reauth';
  const venue = connection.exchange || exchange;
  const queryVenue = reauth ? null : venue;
  // The active id names an account only when it is not the connection's exchange key or alias,
  // which the header stores for accounts without an id: sent as an id they would find no account.
  const activeIsAccount = activeAccountId !== '' && activeAccountId !== connection.exchangeKey && activeAccountId !== connection.accountName;
  const accountId = connection.accountId || (activeIsAccount ? activeAccountId : null) || null;
  const accountCurrency = useAccountCurrency(venue, paper, accountId) || 'USD';
  const liveKey = queryVenue ? liveAccountKey(queryVenue, paper, accountId) : null;
  const margin = isMetaTraderAccount(venue, connection);
  const assetClass = assetClassOf(venue, connection);
  const crypto = assetClass === 'crypto';
  const sentinelExchange = typeof sentinel?.exchange === 'string' ? sentinel.exchange : '';
  const sentinelHere = Boolean(sentinel && SENTINEL_ACTIVE.has(String(sentinel.state))
    && (!exchange || !sentinelExchange || exchange.toLowerCase() === sentinelExchange.toLowerCase()));
  const fast = sentinelHere ? 5_000 : 10_000;
  const has = queryVenue !== null;
  const accountDeps = [queryVenue, paper, accountId];

  // ---- queries
  const paperDeps = [exchange, paperMode, sentinelHere];
  const paperSnapshot = usePolledQuery(getEquitySnapshot, 5_000, paperDeps);
  const paperPositions = usePolledQuery(listPositions, 5_000, paperDeps);
  const conditional = usePolledQuery(listConditionalOrders, 5_000, paperDeps);
  const accountQ = useLiveAccountQuery({
    loader: () => getLiveExchangeAccount(queryVenue!, paper, accountId), periodMs: fast, deps: accountDeps,
    liveKey, reader: accountFromLiveSnapshot, enabled: has,
  });
  const ordersQ = useLiveAccountQuery({
    loader: () => getLiveOpenOrdersCounted(queryVenue!, paper, accountId), periodMs: fast, deps: accountDeps,
    liveKey, reader: countedOrdersFromLiveSnapshot, enabled: has,
  });
  // Orders sent that could not be read, by whichever path brought the list.
  const unreadableOrders = ordersQ.data?.unreadable ?? 0;
  const positionsReader = useCallback((e: Parameters<typeof countedPositionsFromLiveSnapshot>[0]) => countedPositionsFromLiveSnapshot(e, venue), [venue]);
  const positionsQ = useLiveAccountQuery({
    loader: () => getLivePositionsCounted(queryVenue!, paper, accountId), periodMs: fast, deps: accountDeps,
    liveKey, reader: positionsReader, enabled: has && margin,
  });
  const unreadablePositions = positionsQ.data?.unreadable ?? 0;
  const marginTrades = usePolledQuery(
    () => (has && margin ? getLiveRecentTrades(queryVenue!, 100, paper, accountId) : Promise.resolve(null)), fast, [...accountDeps, margin],
  );
  const paperSymbols = useMemo(
    () => [...new Set((paperPositions.data ?? []).filter((p) => p.exchange?.toLowerCase() === exchange.toLowerCase()).map((p) => p.symbol))].sort(),
    [paperPositions.data, exchange],
  );
  const marks = usePolledQuery(() => getMarkPrices(paperSymbols, exchange), fast, [paperSymbols.join(','), exchange]);
  const fills = usePolledQuery(() => (has ? fillsByExchange(queryVenue!, 500) : Promise.resolve(null)), 30_000, [queryVenue, paper]);
  const account = accountQ.data ?? null;
  const held = useMemo(() => heldAssets(account?.balances ?? NONE, accountCurrency), [account, accountCurrency]);
  const entryAssets = held.slice(0, MAX_ENTRY_ASSETS).map((h) => h.asset);
  const entries = usePolledQuery(
    () => (!margin && entryAssets.length > 0 ? getLiveEntryPrices(venue, entryAssets, paper, accountId) : Promise.resolve(null)),
    120_000, [venue, entryAssets.join(','), paper, accountId, margin],
  );
  const snapshots = usePolledQuery(() => (has ? getLiveExchangeSnapshots(queryVenue!, 30, paper, accountId) : Promise.resolve(null)), 60_000, accountDeps);
  const dailyQ = useLiveAccountQuery({
    loader: () => getLiveDailyPnl(queryVenue!, paper, accountId), periodMs: 60_000, deps: accountDeps,
    liveKey, reader: dailyPnlFromLiveSnapshot, enabled: has,
  });
  usePolledQuery(() => (has && !margin ? getLiveRecentTrades(queryVenue!, 100, paper, accountId) : Promise.resolve(null)), 30_000, [...accountDeps, margin]);

  // ---- held data of this account key, shown while a new query has none yet
  const heldKey = `${exchange}:${activeAccountId || connection.accountId || connection.exchangeKey || 'default'}:${paper}`;
  const heldStore = useRef(new Map<string, HeldData>());
  const stored = heldStore.current.get(heldKey) ?? { account: null, positions: null, trades: null };
  const next: HeldData = {
    account: account && account.balances.length > 0 ? account : stored.account,
    positions: positionsQ.data && positionsQ.data.positions.length > 0 ? positionsQ.data.positions : stored.positions,
    trades: marginTrades.data && marginTrades.data.length > 0 ? marginTrades.data : stored.trades,
  };
  heldStore.current.set(heldKey, next);
  const shownAccount = account ?? next.account;
  const showingHeld = account === null && next.account !== null;
  const positions = positionsQ.data?.positions ?? next.positions ?? NONE;
  const trades = marginTrades.data ?? next.trades ?? NONE;

  // ---- live prices
  const quote = quoteOfBalances(shownAccount?.balances ?? NONE);
  const priceSymbols = useMemo(() => {
    if (margin) return NONE as string[];
    const fromAssets = crypto ? held.map((h) => `${h.asset}/${quote}`) : [];
    return [...paperSymbols, ...fromAssets];
  }, [margin, crypto, held, quote, paperSymbols]);
  const livePrices = useLivePriceMap(margin ? null : exchange, priceSymbols);
  const assetPrices = useMemo(() => {
    const out: Record<string, number> = {};
    if (crypto && !margin) for (const h of held) {
      const rec = livePrices[`${h.asset}/${quote}`];
      if (rec) out[h.asset] = rec.price;
    }
    return out;
  }, [livePrices, held, quote, crypto, margin]);
  const markMap = useMemo(() => {
    const out: Record<string, number> = {};
    for (const m of marks.data ?? NONE) {
      const rec = livePrices[m.symbol];
      out[m.symbol] = rec && rec.ts > m.timestamp_ms ? saneLivePrice(m.price, rec.price) : m.price;
    }
    return out;
  }, [marks.data, livePrices]);

  // ---- values
  const values = accountValues({
    balances: shownAccount?.balances ?? null,
    // A total that came and could not be read stays unknown; no account yet reads as none.
    totalEstimate: shownAccount ? (shownAccount.total_usd_estimate === null ? null : num(shownAccount.total_usd_estimate)) : 0,
    accountCurrency,
    margin,
    positions,
    livePrices: crypto && !margin ? assetPrices : undefined,
  });
  const daily = dailyQ.data ?? null;
  const unrealized = paperUnrealized(paperPositions.data ?? NONE, exchange, markMap);
  const today = todayResult({
    margin, positions, trades, pnlUsd: daily?.pnl_usd, dailyUnreadable: daily?.method === UNREADABLE_DAILY_PNL.method,
    adjustment: values.adjustment, paperUnrealized: unrealized, now: Date.now(),
  });
  const hasData = shownAccount !== null;
  const equity = values.totalEquity;
  const firstLoad = accountQ.loading && !hasData;

  // ---- credential re-entry and a broker still starting
  const reentry = useCredentialReentryBridge({
    connection, margin, paper, accountError: accountQ.error, positionsError: positionsQ.error, decide: needsReentry,
  });
  const connecting = brokerStillConnecting({ margin, reentry: reentry.needed, accountError: accountQ.error, positionsError: positionsQ.error, account: shownAccount });

  // ---- equity history
  const equityValue = shownAccount ? num(shownAccount.total_usd_estimate) : paperSnapshot.data?.total_equity_usd ?? null;
  const [history, setHistory] = useState<EquityPoint[]>([]);
  useEffect(() => {
    let live = true;
    recordEquitySnapshot(exchange).catch(() => undefined);
    getEquityHistory(30, exchange).then((h) => live && setHistory(Array.isArray(h) ? h : []), () => live && setHistory([]));
    return () => {
      live = false;
    };
  }, [exchange, equityValue]);

  // ---- period results
  const transfers: TransferContext = { netTransfersToday: num(daily?.net_transfers_usd), todayStart: startOfUtcDay(Date.now()) };
  const points = useMemo(() => balancePoints(snapshots.data ?? NONE), [snapshots.data]);
  const ready = hasData && !accountQ.loading;
  const week = ready && equity !== null ? periodResult(points, equity, Date.now() - 7 * DAY_MS, transfers) : null;
  const month = ready && equity !== null ? periodResult(points, equity, Number.NEGATIVE_INFINITY, transfers) : null;

  // ---- publishing
  const positionCount = values.positionCount;
  const publishKey = activeAccountId || connection.accountId || connection.exchangeKey || null;
  const cashMode: CashMode = paper ? 'test' : 'live';
  useEffect(() => {
    if (!hasData) return;
    useActiveAccountEquity.getState().setEquity(equity, exchange, positionCount, publishKey, cashMode);
  }, [hasData, equity, exchange, positionCount, publishKey, cashMode]);
  useEffect(() => {
    useActiveAccountEquity.getState().setTodayPnl(today !== null && Number.isFinite(today) ? today : null);
  }, [today]);

  // ---- lists
  const costBasis = useMemo(() => costBasisFromFills(fills.data ?? NONE), [fills.data]);
  const theses = useMemo(() => thesisBySymbol(fills.data ?? NONE, exchange), [fills.data, exchange]);
  const { holdings, dust } = useMemo(
    () => holdingRows(account?.balances ?? NONE, venue, quote, costBasis, entries.data ?? {}),
    [account, venue, quote, costBasis, entries.data],
  );
  const orders = useMemo(() => mergeOrders(ordersQ.data?.orders ?? NONE, conditional.data ?? NONE, exchange), [ordersQ.data, conditional.data, exchange]);
  const [selected, setSelected] = useState<PositionDetail | null>(null);
  const openHolding = useCallback((row: HoldingRow, mark: number) => setSelected({
    exchange: venue, symbol: row.displaySymbol, qty: row.qty, avgPrice: row.avgPrice ?? 0, mark, openedAt: row.openedAt,
    thesis: theses[row.symbol] ?? theses[row.displaySymbol] ?? null,
  }), [venue, theses]);
  const openPosition = useCallback((p: LivePosition) => setSelected({
    exchange: venue, symbol: p.symbol, qty: num(p.qty), avgPrice: num(p.avg_price), mark: num(p.current_price) || null,
    openedAt: num(p.opened_at_ms), thesis: theses[p.symbol] ?? null,
  }), [venue, theses]);

  // ---- sparkline
  const sparkPoints: SparkPoint[] = useMemo(() => {
    const now = Date.now();
    if (equity === null || !(equity > 0)) return [];
    if (points.length > 0) return [...points.map((p) => ({ at: p.at, value: p.value })), { at: now, value: equity }];
    if (history.length > 0) return [...history.map((h) => ({ at: h.timestamp_ms, value: h.equity_usd })), { at: now, value: equity }];
    return [{ at: now - 3_600_000, value: equity }, { at: now, value: equity }];
  }, [points, history, equity]);
  const series = sparkSeries(sparkPoints);
  const sparkTip = (() => {
    if (hidden) return t('dashboard.equity_chart', 'Equity chart');
    if (series.length <= 2) return t('dashboard.spark_no_history', 'Equity sparkline: not enough history yet. Check back after a few minutes.');
    const change = sparkChange(series, transfers) ?? { change: 0, pct: 0 };
    return t('dashboard.spark_tip', 'Equity over the last {period} ({from} → today) · {change} ({pct}%) · {count} snapshots', {
      period: sparkPeriod(series[0]!.at, Date.now()),
      from: getFmt().date(series[0]!.at, { month: 'short', day: 'numeric' }),
      change: signedMoney(change.change, accountCurrency),
      pct: shareFigure(change.pct, 2),
      count: series.length,
    });
  })();

  const cashModel = cashModelOf(venue, connection);
  const stopped = findStoppedExchangeEntry(stoppedExchanges, exchange, paper, accountId);
  const marginZero = margin && !((equity ?? 0) > 0) && !hasData;
  const money = (text: string) => (hidden ? '****' : text);

  return (
    <div className="flex h-full flex-col overflow-y-auto" data-testid="account-dashboard" data-paper={paper}>
      <Section
        testId="portfolio-section"
        paper={paper}
        title={`${t('app.portfolio', 'PORTFOLIO')} · ${name}`}
        tip={t('dashboard.portfolio_tip', 'Your portfolio, risk limits, equity chart, positions, and open orders for the active exchange.')}
        badge={<MarketHoursBadge assetClass={assetClass} />}
        action={
          <Tooltip content={hidden ? t('tooltip.show_balances', 'Show balances') : t('tooltip.hide_balances', 'Hide balances (Privacy mode)')} position="left">
            <button type="button" data-testid="privacy-toggle" aria-pressed={hidden}
              aria-label={hidden ? t('tooltip.show_balances', 'Show balances') : t('tooltip.hide_balances', 'Hide balances (Privacy mode)')} className="rounded p-1 text-fg-3 hover:bg-bg-3 hover:text-fg-1" onClick={toggleHidden}>
              {hidden ? <EyeOff size={14} /> : <Eye size={14} />}
            </button>
          </Tooltip>
        }
      >
        {reentry.needed ? (
          <div className="flex items-center gap-2 rounded-md border border-warn/40 bg-warn/10 px-2.5 py-2 text-xs" data-testid="reentry-banner">
            <div className="min-w-0 flex-1">
              <div className="font-semibold text-fg-1">{t('creds.reconnect_title', 'Sign in to {name} again', { name })}</div>
              <div className="text-fg-2">{reentry.reason}</div>
            </div>
            <button type="button" className="rounded bg-accent px-2 py-1 text-[11px] font-semibold text-black" onClick={reentry.openUpdate}>
              {t('creds.reconnect', 'Reconnect')}
            </button>
          </div>
        ) : null}
        {accountQ.error && !hasData && !connecting && !reentry.needed ? <ErrorLine error={accountQ.error} /> : null}
        {(shownAccount?.unreadable_balances ?? 0) > 0 ? (
          <p role="status" className="text-xs text-warn" data-testid="balances-unreadable">
            {t('dashboard.balances_unreadable', 'Some balances could not be read ({n}).', { n: shownAccount?.unreadable_balances ?? 0 })}
          </p>
        ) : null}
        {(showingHeld || connecting) ? (
          <div className="flex items-center gap-2 text-[11px] text-fg-3" data-testid="syncing">
            <span className="vorn-live-dot h-1.5 w-1.5 rounded-full bg-warn" />
            {t('dashboard.syncing_broker', 'Syncing account state with broker...')}
          </div>
        ) : null}
        {/* Figures never get cut: when a row does not fit its parts wrap (the sparkline below the
            equity, results and budgets onto further rows), and a figure too long for any row
            breaks instead of running under its neighbour. */}
        <div className="flex flex-wrap items-end justify-between gap-x-3 gap-y-1">
          <div className="min-w-0 [overflow-wrap:anywhere]">
            <div className="text-[11px] text-fg-3" title={margin
              ? t('tip.total_equity_mt5', 'Balance + floating profit/loss of your open positions. Updates every 5s.')
              : t('tip.total_equity_std', 'Cash + market value of all open positions. Updates every 5s.')}>
              {t('app.total_equity', 'Total equity')}
            </div>
            <div className="text-2xl font-semibold tracking-tight" data-testid="total-equity">
              {reentry.needed ? (
                <span className="flex flex-col text-base text-neg">
                  {t('dashboard.account_disconnected', 'Account Disconnected')}
                  <button type="button" className="self-start text-xs text-accent hover:underline" onClick={reentry.openUpdate}>
                    {t('dashboard.update_credentials_arrow', 'Update Credentials →')}
                  </button>
                </span>
              ) : firstLoad || connecting || marginZero ? (
                <span className="flex items-center gap-2 text-sm text-fg-3">
                  <span className="vorn-busy-spin inline-block h-3.5 w-3.5 rounded-full border-2 border-fg-3/30 border-t-accent" />
                  {t('dashboard.connecting_broker', 'Connecting to broker...')}
                </span>
              ) : hidden ? (
                '****'
              ) : equity === null ? (
                <span data-testid="equity-value">--</span>
              ) : (
                <Tooltip content={formatMoney(equity, accountCurrency, { decimals: 8 })} position="bottom">
                  <span className={`text-accent ${accountQ.loading ? 'opacity-60' : ''}`}>
                    <AnimatedFigure value={equity} text={formatMoney(equity, accountCurrency)} glow money testId="equity-value" />
                  </span>
                </Tooltip>
              )}
            </div>
          </div>
          {!(firstLoad || connecting || marginZero) ? (
            <Tooltip content={sparkTip} position="left">
              <span><Sparkline values={series.map((p) => p.value)} tip={sparkTip} /></span>
            </Tooltip>
          ) : null}
        </div>
        {margin ? (
          <MarginFigures account={shownAccount} equity={equity} positions={positions} positionsShown={values.positionsShown} count={positionCount} currency={accountCurrency} money={money} />
        ) : (
          <div className={`grid gap-2 ${FIGURE_PAIR}`}>
            <CashFigure account={shownAccount} cash={values.cash} cashModel={cashModel} accountCurrency={accountCurrency} venue={venue} money={money} hidden={hidden} />
            <Figure
              label={t('app.positions', 'POSITIONS')}
              tip={t('tip.positions_val', 'Current market value of {count} open position(s) at mark price.', { count: positionCount })}
              value={<>
                {values.positionsShown === null ? <span data-testid="positions-value">--</span> : (
                  <AnimatedFigure value={values.positionsShown} text={money(formatMoney(values.positionsShown, accountCurrency))} testId="positions-value" />
                )}
                <OpenCount count={positionCount} />
              </>}
            />
          </div>
        )}
        <div className={`grid gap-2 ${FIGURE_TRIO}`} data-testid="results">
          <Figure
            label={t('app.today', 'Today')}
            tip={t('tip.today_pnl_live', 'Unrealized P&L on open positions plus exchange-reported realized gains since midnight UTC.')}
            value={today === null ? <span data-testid="today-value">--</span> : (
              <span title={hidden ? t('risk.hidden', 'Hidden') : t('dashboard.today_exact_tip', 'Exact: {amount} · unrealized P&L across all open positions at current mark price', { amount: signedMoney(today, accountCurrency, 8) })}>
                <span className={hidden ? '' : toneOf(today)} data-testid="today-value">{money(signedMoney(today, accountCurrency))}</span>
                <span className="block text-[10px] text-fg-3">
                  {today === 0 ? t('app.no_change_yet', 'no change yet') : hidden ? '****' : equity === null ? '' : `${getFmt().percent((today / ((equity - today) || 1)) * 100, 2)} ${t('app.of_equity', 'of equity')}`}
                </span>
              </span>
            )}
          />
          <PeriodFigure
            label={t('app.1w', '1W')} tip={t('tip.1w_live', 'Return over the last 7 days based on exchange balance snapshots.')}
            result={week} currency={accountCurrency} hidden={hidden} testId="week-value"
            exact={week ? t('dashboard.week_pnl_tip', '7-day P&L: {amount} · {pct}%', { amount: signedMoney(week.amount, accountCurrency, 4), pct: shareFigure(week.pct, 4) }) : ''}
          />
          <PeriodFigure
            label={t('app.30d', '30d')} tip={t('tip.alltime_live', 'Total return over the last 30 days based on exchange snapshots.')}
            result={month} currency={accountCurrency} hidden={hidden} testId="month-value"
            exact={month ? t('dashboard.period_pnl_tip', '{period} P&L: {amount} · {pct}%', { period: t('dashboard.period_30d', '30-day'), amount: signedMoney(month.amount, accountCurrency, 4), pct: shareFigure(month.pct, 4) }) : ''}
          />
        </div>
      </Section>
      <RiskSection exchange={exchange} paper={paper} accountId={accountId} name={name} today={today} exposure={values.positionsShown} hidden={hidden} currency={accountCurrency} />
      {stopped ? (
        <div className="mx-3 mt-2 flex items-center gap-2 rounded-md border border-warn/40 bg-warn/10 px-2.5 py-2 text-xs text-warn" data-testid="stopped-strip">
          <span className="vorn-live-dot h-1.5 w-1.5 shrink-0 rounded-full bg-warn" />
          <span className="min-w-0 flex-1">{stoppedText(t, name, stopped.entry.reason)}</span>
          <button type="button" className="rounded border border-warn/50 px-2 py-0.5 text-[11px] hover:bg-warn/15" onClick={() => void resumeExchange(stopped.key)}>
            {t('sentinel.resume', 'Resume')}
          </button>
        </div>
      ) : null}
      {margin ? (
        <BrokerPositionsList positions={positions} unreadable={unreadablePositions} loading={positionsQ.loading} error={positionsQ.error} paper={paper} accountCurrency={accountCurrency} onOpen={openPosition} />
      ) : (
        <HoldingsList holdings={holdings} dust={dust} loading={firstLoad} error={accountQ.error} hasData={account !== null} paper={paper} accountCurrency={accountCurrency} onOpen={openHolding} />
      )}
      <OpenOrdersList orders={orders} paper={paper} exchange={venue} unreadable={unreadableOrders} />
      <PositionDialog position={selected} accountCurrency={accountCurrency} onClose={() => setSelected(null)} />
    </div>
  );
}

type T = ReturnType<typeof useI18n.getState>['t'];

/** The stopped-account strip's sentence: a daily-loss stop reads differently from a kill switch. */
export function stoppedText(t: T, name: string, reason: string | null | undefined): string {
  const why = reason ?? '';
  if (why.toLowerCase().includes('daily loss')) {
    return t('dashboard.daily_loss_reached', 'Daily loss limit reached on {name}. All orders were cancelled and positions closed. Resume this account when you are ready.', { name });
  }
  return t('dashboard.kill_switch_active_on', 'Kill Switch active on {name}: {reason}', { name, reason: why });
}

// Columns of figures: as many as fit at their smallest width (which grows with the text size), the
// rest on the next row.
const FIGURE_PAIR = 'grid-cols-[repeat(auto-fit,minmax(min(100%,8.5rem),1fr))]';
const FIGURE_TRIO = 'grid-cols-[repeat(auto-fit,minmax(min(100%,6.5rem),1fr))]';
const WRAPS = '[overflow-wrap:anywhere]';

function Figure({ label, tip, value }: { label: string; tip?: string; value: ReactNode }) {
  return (
    <div className="min-w-0 rounded-md bg-bg-1 px-2 py-1.5">
      <div className={`text-[10px] text-fg-3 uppercase ${WRAPS}`} title={tip}>{label}</div>
      <div className={`font-mono text-sm text-fg-1 tabular-nums ${WRAPS}`}>{value}</div>
    </div>
  );
}

function PeriodFigure({ label, tip, result, currency, hidden, exact, testId }: {
  label: string; tip: string; result: { amount: number; pct: number } | null; currency: string; hidden: boolean; exact: string; testId: string;
}) {
  const t = useI18n((s) => s.t);
  let value: ReactNode = <span data-testid={testId}>--</span>;
  if (result) {
    value = hidden ? <span data-testid={testId}>****</span> : (
      <span title={exact} className={toneOf(result.amount)} data-testid={testId}>
        {signedMoney(result.amount, currency)}
        <span className="block text-[10px]">{signedShare(result.pct, 1)}</span>
      </span>
    );
  }
  return <Figure label={label} tip={tip} value={hidden && !result ? t('risk.hidden', 'Hidden') && '--' : value} />;
}

function CashFigure({ account, cash, cashModel, accountCurrency, venue, money, hidden }: {
  account: ExchangeAccountSummary | null; cash: number; cashModel: ReturnType<typeof cashModelOf>; accountCurrency: string; venue: string;
  money: (s: string) => string; hidden: boolean;
}) {
  const t = useI18n((s) => s.t);
  const fmt = useI18n((s) => s.fmt);
  const balances = account?.balances ?? NONE;
  const code = cashModel.cashCurrency === 'BTC' ? 'BTC' : quoteOfBalances(balances);
  const text = cashText(cash, code, accountCurrency);
  const exact = fmt.number(cash, { minimumFractionDigits: 8, maximumFractionDigits: 8 });
  const tip = hidden ? t('risk.hidden', 'Hidden') : `${code} ${exact}${cashModel.userDefinedCurrency ? t('dashboard.base_currency_note', ' · Base currency set at account creation. Live account may differ.') : ''}`;
  return (
    <Figure
      label={t('app.cash', 'Cash')}
      tip={cashModel.cashTip}
      value={<span title={tip} data-testid="cash-value" data-currency={code} data-venue={venue}>{money(text)}</span>}
    />
  );
}

function MarginFigures({ account, equity, positions, positionsShown, count, currency, money }: {
  account: ExchangeAccountSummary | null; equity: number | null; positions: readonly LivePosition[]; positionsShown: number | null; count: number; currency: string;
  money: (s: string) => string;
}) {
  const t = useI18n((s) => s.t);
  const first = account?.balances?.[0] as Record<string, unknown> | undefined;
  const floating = sumKnown(positions.map((p) => (p.pnl === null ? null : num(p.pnl))));
  const balance = account?.balance !== undefined ? num(account.balance)
    : first?.total !== undefined ? num(first.total) : first?.usd_value !== undefined ? num(first.usd_value)
      : equity === null || floating === null ? null : equity - floating;
  const shown = (n: number | null) => (n === null ? '--' : money(formatMoney(n, currency)));
  return (
    <div className={`grid gap-2 ${FIGURE_PAIR}`} data-testid="margin-figures">
      <Figure label={t('app.balance', 'Balance')} tip={t('dash.tip_balance', "Your settled cash. It doesn't change while a trade is open: only Equity moves with floating P&L.")} value={shown(balance)} />
      <Figure label={t('dashboard.free_margin', 'Free margin')} tip={t('dash.tip_free_margin', 'Funds available to open new trades. Free margin = Equity − Used margin.')} value={money(formatMoney(num(first?.free), currency))} />
      <Figure label={t('dashboard.used_margin', 'Used margin')} tip={t('dash.tip_used_margin', "Collateral locked for your open positions. It's small because forex/CFDs are leveraged.")} value={money(formatMoney(num(first?.locked), currency))} />
      <Figure label={t('dashboard.open_positions', 'Open positions')} tip={t('dash.tip_open_positions', 'Total size (notional) of your open positions. This is the bet size, not cash spent.')}
        value={<>{shown(positionsShown)}<OpenCount count={count} /></>} />
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Risk and safety

export function budgetTone(pct: number): 'red' | 'amber' | 'green' {
  if (pct >= 80) return 'red';
  if (pct > 50) return 'amber';
  return 'green';
}

/** The width of a budget bar: a tenth of a per cent, so a move too small to see does not repaint it. */
export function budgetBarWidth(pct: number): string {
  return `${pct.toFixed(1)}%`;
}

export function budgetShare(used: number, limit: number): number {
  if (!(limit > 0)) return 0;
  return Math.max(0, Math.min(100, (used / limit) * 100));
}

function openRiskSettings(): void {
  document.dispatchEvent(new CustomEvent('vorn:open-settings'));
  for (const delay of [150, 500]) {
    setTimeout(() => window.dispatchEvent(new CustomEvent('vorn:switch-settings-tab', { detail: 'risk' })), delay);
  }
}

function RiskSection({ exchange, paper, accountId, name, today, exposure, hidden, currency }: {
  exchange: string; paper: boolean; accountId: string | null; name: string; today: number | null; exposure: number | null; hidden: boolean; currency: string;
}) {
  const t = useI18n((s) => s.t);
  const risk = useAccountRisk(exchange, paper ? 'demo' : 'live', accountId);
  const godActive = useTradingState((s) => s.godMode.active);
  const hint = ` ${t('app.edit_limits_hint', 'Click to change this limit')}.`;
  const whole = (v: number) => formatMoney(v, currency, { decimals: 0 });
  const columns = [
    {
      // Today unknown: the day's loss is not shown as none.
      id: 'daily', used: today === null ? null : today < 0 ? -today : 0, limit: num(risk.daily_loss_usd), flex: 1,
      name: t('app.risk_daily_loss', 'Daily loss'), pctText: (pct: string) => t('app.risk_pct_lost', '{pct}% lost', { pct }),
      tip: t('dashboard.daily_loss_tip', "Today's loss, realized plus open positions, from 00:00 UTC. When it reaches the limit ({amount} on this {exchange} account), this account is stopped automatically: every order is cancelled and every open position is closed, so the loss cannot grow further. You resume it when you are ready.", { amount: whole(num(risk.daily_loss_usd)), exchange }),
    },
    {
      id: 'exposure', used: exposure, limit: num(risk.max_exposure_usd), flex: 1.2,
      name: t('app.risk_exposure', 'Exposure'), pctText: (pct: string) => t('app.risk_pct_exposed', '{pct}% exposed', { pct }),
      tip: t('dashboard.max_exposure_tip', 'Total value of open positions on {exchange} cannot exceed {amount}. Blocks new entries when reached.', { amount: whole(num(risk.max_exposure_usd)), exchange }),
    },
    {
      id: 'order', used: null, limit: num(risk.max_single_trade_usd), flex: 0.85,
      name: t('app.risk_per_order_max', 'Max per order'), pctText: null,
      tip: t('dashboard.max_trade_tip', 'No single order on {exchange} can exceed {amount}, checked before every order.', { amount: whole(num(risk.max_single_trade_usd)), exchange }),
    },
  ] as const;
  return (
    <Section
      testId="risk-section"
      paper={paper}
      title={`${t('app.risk_safety', 'RISK & SAFETY')} · ${name}`}
      tip={t('dashboard.risk_safety_tip', 'Safety rules for {exchange} only. Each exchange is independent. Hitting a limit here pauses the agent on {exchange} only.', { exchange })}
      action={
        <button type="button" aria-label={t('app.edit_limits_aria', 'Edit the limits for this account')} className="text-[11px] text-accent hover:underline" onClick={openRiskSettings}>
          {t('app.edit_limits', 'Edit')}
        </button>
      }
    >
      <div
        role="button"
        tabIndex={0}
        className="flex cursor-pointer flex-wrap gap-2"
        onClick={openRiskSettings}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            openRiskSettings();
          }
        }}
      >
        {columns.map((c) => {
          // Privacy hides the share as well as the amount: "72% exposed" gives the amount away.
          const pct = c.used === null || hidden ? 0 : budgetShare(c.used, c.limit);
          const tone = budgetTone(pct);
          const hot = c.used !== null && pct >= 80;
          const used = c.used === null ? null : hidden ? '****' : formatMoney(c.used, currency, { compact: true, compactFrom: 100_000 });
          return (
            // The columns keep their width ratio and wrap onto a new row below a width that fits
            // their figures; inside, the used amount and the limit wrap at the slash.
            <div key={c.id} style={{ flex: `${c.flex} 1 6.5rem` }} className="min-w-0 rounded-md bg-bg-1 px-2 py-1.5" title={c.tip + hint} data-testid={`budget-${c.id}`}>
              <div className={`font-mono text-xs tabular-nums ${WRAPS} ${hot ? 'text-neg' : 'text-fg-1'}`}
                title={c.used === null ? undefined : hidden ? t('risk.hidden', 'Hidden') : t('risk.used_of_limit', '{used} of {limit}', { used: formatMoney(c.used, currency), limit: formatMoney(c.limit, currency) })}>
                {used !== null ? <><span className="whitespace-nowrap">{used} /</span>{' '}</> : null}
                <span className="whitespace-nowrap">{formatMoney(c.limit, currency, { compact: true })}</span>
              </div>
              <div className={`text-[10px] uppercase ${WRAPS} ${hot ? 'text-neg' : 'text-fg-3'}`}>{c.name}</div>
              {c.used !== null ? (
                <>
                  <div className="mt-1 h-1 overflow-hidden rounded-full bg-bg-3">
                    <div
                      data-tone={tone}
                      className={`h-full rounded-full ${tone === 'red' ? 'vorn-risk-glow-bar bg-neg' : tone === 'amber' ? 'bg-warn' : 'bg-pos'}`}
                      style={{ width: budgetBarWidth(pct) }}
                    />
                  </div>
                  <div className="mt-0.5 text-[10px] text-fg-3" data-testid={`budget-${c.id}-share`}>
                    {hidden ? '****' : c.pctText ? c.pctText(shareFigure(pct, 0)) : null}
                  </div>
                </>
              ) : (
                <div className="mt-1 text-[10px] text-fg-3" data-testid={`budget-${c.id}-note`}>
                  {godActive
                    ? t('app.risk_cap_lifted', 'Not enforced while God State is on')
                    : t('app.risk_cap_note', 'Larger orders are blocked')}
                </div>
              )}
            </div>
          );
        })}
      </div>
    </Section>
  );
}
