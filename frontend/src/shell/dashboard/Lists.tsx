// The dashboard's lists: holdings of spot accounts, broker positions of margin accounts, open
// orders; each row opens the position dialog.
import { memo, useState, type ReactNode } from 'react';
import type { LiveOrder, LivePosition } from '../../core/bridge/types';
import { formatInQuote, formatMoney, quoteCurrencyOf, symbolQuote } from '../../core/format/money';
import { SymbolText } from '../../core/format/SymbolText';
import { getFmt, useI18n } from '../../core/i18n/store';
import { useLivePrice } from '../../core/prices';
import { Tooltip } from '../../core/Tooltip';
import { Modal } from '../../core/window/Modal';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { Busy, ErrorLine } from './Figures';
import { holdingResult, type HoldingRow } from './holdings';
import { orderBadge, orderPrice } from './orders';
import { usePrivacy } from './privacy';
import { num } from './values';
import { countRowRender } from './renderCounts';
import { signedMoney, signedShare } from './signed';

export const ROWS_SHOWN = 6;
export const ORDERS_SHOWN = 4;

export interface SectionProps {
  title: string;
  tip?: string;
  badge?: ReactNode;
  action?: ReactNode;
  paper: boolean;
  children: ReactNode;
  testId?: string;
}

/** A dashboard section: upper-case title in the mode's colour, a "?" tip, badge and action. */
export function Section({ title, tip, badge, action, paper, children, testId }: SectionProps) {
  return (
    <section className="@container flex flex-col gap-2 border-b border-line px-3 py-3" data-testid={testId}>
      <header className="flex items-center gap-2">
        <h3 className={`min-w-0 text-[11px] [overflow-wrap:anywhere] font-semibold tracking-wider uppercase ${paper ? 'text-info' : 'text-pos'}`}>{title}</h3>
        {tip ? (
          // A portal in the tooltip layer: the panel's scroll box would clip it and grow a scrollbar.
          <Tooltip content={tip} position="bottom" className="cursor-help text-[10px] text-fg-3">
            <span tabIndex={0}>?</span>
          </Tooltip>
        ) : null}
        {badge}
        <span className="ml-auto">{action}</span>
      </header>
      {children}
    </section>
  );
}



// ---------------------------------------------------------------------------------------------
// Holdings

// The position tables have fixed column shares, so a long figure in one row never squeezes the
// others; text wraps at its spaces and a figure still too wide for its column breaks rather than
// spill out of the panel. In a narrow panel (below 20rem, which grows with the text size) the
// quantity moves under the symbol. The section is the container (see Section).
// Columns size to their figures: a figure never breaks inside itself (in any language's money
// format), only the symbol column gives way.
const POSITION_TABLE = 'w-full table-auto text-xs [&_td]:[overflow-wrap:break-word] [&_th+th]:pl-2';
const FIGURE = 'whitespace-nowrap';
const WIDE_ONLY = 'hidden @xs:table-cell';
const NARROW_ONLY = '@xs:hidden';

interface HoldingRowProps {
  row: HoldingRow;
  accountCurrency: string;
  onOpen: (row: HoldingRow, mark: number) => void;
}

/** One holding; it alone re-renders on its symbol's price ticks. */
export const HoldingRowView = memo(function HoldingRowView({ row, accountCurrency, onOpen }: HoldingRowProps) {
  const t = useI18n((s) => s.t);
  const hidden = usePrivacy((s) => s.hideBalances);
  const live = useLivePrice(row.exchange, row.displaySymbol);
  countRowRender(row.asset);
  const result = holdingResult(row, live?.price);
  const mark = row.qty > 0 ? result.worth / Math.abs(row.qty) : 0;
  const currency = quoteCurrencyOf(row.displaySymbol) ?? accountCurrency;
  const qtyTip = hidden
    ? t('risk.hidden', 'Hidden')
    : row.avgPrice !== null
      ? t('dashboard.qty_at_avg', '{qty} @ avg {price}', { qty: getFmt().quantity(row.qty, 10), price: formatMoney(row.avgPrice, currency, { decimals: 8 }) })
      : t('dashboard.unknown_entry', 'unknown entry');
  const worthTip = hidden
    ? t('risk.hidden', 'Hidden')
    : t('dashboard.worth_mark_tip', '{worth} (mark: {mark})', { worth: formatMoney(result.worth, 'USD', { decimals: 8 }), mark: formatMoney(mark, currency, { decimals: 8 }) });
  const tone = result.pnl === null ? 'text-fg-3' : result.pnl >= 0 ? 'text-pos' : 'text-neg';
  const qty = hidden ? '****' : getFmt().quantity(Math.abs(row.qty), 6);
  return (
    <tr className="cursor-pointer border-t border-line/60 hover:bg-bg-3/50" data-testid="holding-row" data-symbol={row.displaySymbol} onClick={() => onOpen(row, mark)}>
      <td className="py-1.5 pr-2">
        {/* The mark runs in the text beside the symbol's first line, and stands above it when even that is too wide:
            the column then needs only the symbol's longer code, which never breaks inside. */}
        <span className="block text-fg-1">
          <span className="mr-1.5 inline-flex align-middle"><VenueLogo name={row.exchange} size={16} /></span><wbr /><SymbolText symbol={row.displaySymbol} />
        </span>
        <span className={`block font-mono text-[10px] tabular-nums text-fg-3 ${NARROW_ONLY}`} title={qtyTip}>{qty}</span>
      </td>
      <td className={`py-1.5 pr-2 text-right font-mono tabular-nums text-fg-2 ${FIGURE} ${WIDE_ONLY}`} title={qtyTip} data-figure="">{qty}</td>
      <td className={`py-1.5 pr-2 text-right font-mono tabular-nums text-fg-1 ${FIGURE}`} title={worthTip} data-testid="holding-worth" data-figure="">
        {hidden ? '****' : formatMoney(result.worth, 'USD')}
      </td>
      <td
        className={`py-1.5 text-right font-mono tabular-nums ${tone}`}
        data-testid="holding-pnl"
        title={hidden ? t('risk.hidden', 'Hidden') : result.pnl === null
          ? t('dashboard.entry_unknown_tip', "Entry price unknown: the exchange's trade history does not cover this holding, so no profit can be shown.")
          : `${signedMoney(result.pnl, 'USD', 8)} (${signedShare(result.pct!, 4)})`}
      >
        {result.pnl === null ? '--' : hidden ? '****' : (
          // The amount and the share may sit on two lines; neither breaks inside itself.
          <>
            <span className={FIGURE} data-figure="">{signedMoney(result.pnl, 'USD')}</span>{' '}
            <span className={FIGURE} data-figure="">({signedShare(result.pct!, 1)})</span>
          </>
        )}
      </td>
    </tr>
  );
});

function HoldingsTable({ rows, accountCurrency, onOpen }: { rows: readonly HoldingRow[]; accountCurrency: string; onOpen: HoldingRowProps['onOpen'] }) {
  const t = useI18n((s) => s.t);
  return (
    <table className={POSITION_TABLE}>
      <thead>
        <tr className="text-[10px] text-fg-3 uppercase">
          <th className="w-[38%] @xs:w-[30%] pb-1 text-left font-medium">{t('app.symbol', 'symbol')}</th>
          <th className={`w-[22%] pb-1 text-right font-medium ${WIDE_ONLY}`}>{t('app.qty', 'qty')}</th>
          <th className="pb-1 text-right font-medium">{t('app.worth', 'worth')}</th>
          <th className="pb-1 text-right font-medium">{t('app.pnl', 'P&L')}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((row) => <HoldingRowView key={row.asset} row={row} accountCurrency={accountCurrency} onOpen={onOpen} />)}
      </tbody>
    </table>
  );
}

export interface HoldingsListProps {
  holdings: readonly HoldingRow[];
  dust: readonly HoldingRow[];
  loading: boolean;
  error: string | null;
  hasData: boolean;
  paper: boolean;
  accountCurrency: string;
  onOpen: (row: HoldingRow, mark: number) => void;
}

// The pieces both position lists (exchange holdings and broker positions) share.
function NoPositions() {
  const t = useI18n((s) => s.t);
  return <p className="py-2 text-xs text-fg-3">{t('app.no_positions', 'No open positions.')}</p>;
}

function ViewAllPositions({ count, onClick }: { count: number; onClick: () => void }) {
  const t = useI18n((s) => s.t);
  return (
    <button type="button" className="self-start text-xs text-accent hover:underline" onClick={onClick}>
      {t('app.view_all_positions', 'View all {count} positions', { count })}
    </button>
  );
}

function PositionsSection({ count, paper, tip, children }: { count: number; paper: boolean; tip: string; children: ReactNode }) {
  const t = useI18n((s) => s.t);
  return (
    <Section testId="positions-section" paper={paper} title={`${t('app.positions', 'POSITIONS')}${count > 0 ? ` · ${count}` : ''}`} tip={tip}>
      {children}
    </Section>
  );
}

export function HoldingsList({ holdings, dust, loading, error, hasData, paper, accountCurrency, onOpen }: HoldingsListProps) {
  const t = useI18n((s) => s.t);
  const fmt = useI18n((s) => s.fmt);
  // Dust is judged by its dollar value (values.ts), so the limit is a dollar figure in the user's format.
  const dustLimit = fmt.money(1, { digits: 0 });
  const [all, setAll] = useState(false);
  const count = holdings.length;
  let body: ReactNode;
  if (error && !hasData) body = <ErrorLine error={error} />;
  else if (loading) body = <Busy text={t('app.loading_positions', 'Loading positions...')} />;
  else if (count === 0 && dust.length === 0) body = <NoPositions />;
  else {
    body = (
      <>
        {count === 0 ? (
          <NoPositions />
        ) : (
          <HoldingsTable rows={holdings.slice(0, ROWS_SHOWN)} accountCurrency={accountCurrency} onOpen={onOpen} />
        )}
        {count > ROWS_SHOWN ? (
          <ViewAllPositions count={count} onClick={() => setAll(true)} />
        ) : dust.length > 0 ? (
          <button type="button" className="self-start text-xs text-fg-3 hover:text-fg-1" onClick={() => setAll(true)} data-testid="dust-link">
            {t('app.small_balances_more', '+ {count} small balances under {limit}', { count: dust.length, limit: dustLimit })}
          </button>
        ) : null}
      </>
    );
  }
  return (
    <PositionsSection
      count={count}
      paper={paper}
      tip={t('dashboard.positions_tip_v2', "Assets currently held on this exchange, largest first. Entry price and profit come from the exchange's own trade history. Where that history does not cover a holding, no profit is shown. Leftovers worth less than {limit} are not counted as positions.", { limit: dustLimit })}
    >
      {body}
      <Modal
        open={all}
        onClose={() => setAll(false)}
        widthClass="max-w-[672px]"
        bodyOverflowClass="max-h-[60vh] overflow-y-auto"
        title={t('dashboard.all_positions_count', 'All Positions · {count}', { count })}
      >
        <HoldingsTable rows={holdings} accountCurrency={accountCurrency} onOpen={(row, mark) => { setAll(false); onOpen(row, mark); }} />
        {dust.length > 0 ? (
          <>
            <h4 className="mt-3 mb-1 text-[11px] font-semibold text-fg-3 uppercase">{t('app.small_balances', 'Small balances under {limit}', { limit: dustLimit })}</h4>
            <HoldingsTable rows={dust} accountCurrency={accountCurrency} onOpen={(row, mark) => { setAll(false); onOpen(row, mark); }} />
          </>
        ) : null}
      </Modal>
    </PositionsSection>
  );
}

// ---------------------------------------------------------------------------------------------
// Broker positions

export function isBrokerConnectingError(text: string | null | undefined): boolean {
  const lower = (text ?? '').toLowerCase();
  return ['terminal_not_ready', 'terminal_starting', 'starting', 'connecting to broker'].some((n) => lower.includes(n));
}

export interface BrokerPositionsListProps {
  positions: readonly LivePosition[];
  /** Positions sent that could not be read and are not listed. */
  unreadable?: number;
  loading: boolean;
  error: string | null;
  paper: boolean;
  accountCurrency: string;
  onOpen: (p: LivePosition) => void;
}

export function BrokerPositionsList({ positions, unreadable = 0, loading, error, paper, accountCurrency, onOpen }: BrokerPositionsListProps) {
  const t = useI18n((s) => s.t);
  const hidden = usePrivacy((s) => s.hideBalances);
  const [expanded, setExpanded] = useState(false);
  const connecting = isBrokerConnectingError(error);
  const count = positions.length;
  let body: ReactNode;
  if ((loading || connecting) && count === 0) {
    body = <Busy text={connecting ? t('dashboard.connecting_broker', 'Connecting to broker...') : t('app.loading_positions', 'Loading positions...')} />;
  } else if (count === 0) {
    body = <NoPositions />;
  } else {
    const shown = expanded ? positions : positions.slice(0, ROWS_SHOWN);
    body = (
      <>
        <table className={POSITION_TABLE}>
          <thead>
            <tr className="text-[10px] text-fg-3 uppercase">
              <th className="w-[30%] @xs:w-[24%] pb-1 text-left font-medium">{t('app.symbol', 'symbol')}</th>
              <th className="w-[15%] @xs:w-[13%] pb-1 text-left font-medium">{t('fills.col_side', 'side')}</th>
              <th className={`w-[17%] pb-1 text-right font-medium ${WIDE_ONLY}`}>{t('app.qty', 'qty')}</th>
              <th className="pb-1 text-right font-medium">{t('app.worth', 'worth')}</th>
              <th className="pb-1 text-right font-medium">{t('app.pnl', 'P&L')}</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((p, i) => {
              const currency = quoteCurrencyOf(p.symbol) ?? accountCurrency;
              // A price or P&L that could not be read is unknown, not 0.
              const pnl = p.pnl ?? null;
              const mark = p.current_price ?? null;
              return (
                <tr key={`${p.symbol}-${i}`} className="cursor-pointer border-t border-line/60 hover:bg-bg-3/50" data-testid="broker-row" onClick={() => onOpen(p)}>
                  <td className="py-1.5 pr-2 text-fg-1">
                    <SymbolText symbol={p.symbol} />
                    <span className={`block font-mono text-[10px] tabular-nums text-fg-3 ${NARROW_ONLY}`}>{hidden ? '****' : getFmt().quantity(num(p.qty))}</span>
                  </td>
                  <td className={`py-1.5 pr-2 ${p.side === 'sell' ? 'text-neg' : 'text-pos'}`}>
                    {p.side === 'sell' ? t('dashboard.short', 'short') : t('dashboard.long', 'long')}
                  </td>
                  <td className={`py-1.5 pr-2 text-right font-mono tabular-nums ${FIGURE} ${WIDE_ONLY}`} data-figure="">{hidden ? '****' : getFmt().quantity(num(p.qty))}</td>
                  <td className={`py-1.5 pr-2 text-right font-mono tabular-nums ${FIGURE}`} data-figure="">{hidden ? '****' : mark === null ? '—' : formatMoney(num(p.qty) * mark, currency)}</td>
                  <td className={`py-1.5 text-right font-mono tabular-nums ${FIGURE} ${pnl === null ? '' : pnl >= 0 ? 'text-pos' : 'text-neg'}`} data-figure="">
                    {hidden ? '****' : pnl === null ? '—' : getFmt().number(pnl, { minimumFractionDigits: 2, maximumFractionDigits: 2, signDisplay: 'exceptZero' })}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {count > ROWS_SHOWN && !expanded ? (
          <ViewAllPositions count={count} onClick={() => setExpanded(true)} />
        ) : null}
      </>
    );
  }
  return (
    <PositionsSection
      count={count}
      paper={paper}
      tip={t('dashboard.mt5_positions_tip', 'Open positions held in your broker account. Profit/loss is reported live by your broker.')}
    >
      {error && !connecting ? <ErrorLine error={error} /> : null}
      {unreadable > 0 ? (
        <p role="status" className="py-1 text-xs text-warn" data-testid="positions-unreadable">
          {t('dashboard.positions_unreadable', 'Some positions could not be read ({n}).', { n: unreadable })}
        </p>
      ) : null}
      {body}
    </PositionsSection>
  );
}

// ---------------------------------------------------------------------------------------------
// Open orders

const BADGE_TONES = { neg: 'bg-neg/15 text-neg', pos: 'bg-pos/15 text-pos', warn: 'bg-warn/15 text-warn', neutral: 'bg-bg-3 text-fg-2' };

function OrderRow({ order }: { order: LiveOrder }) {
  const t = useI18n((s) => s.t);
  // Drawn again when the language changes.
  useI18n((s) => s.fmt);
  const badge = orderBadge(order.type, order.trigger_price);
  const sell = order.side === 'sell';
  return (
    <div className="flex flex-wrap items-center gap-x-2 gap-y-0.5 border-t border-line/60 py-1.5 text-xs" data-testid="order-row">
      <span className={`w-12 shrink-0 rounded px-1 py-px text-center text-[10px] font-semibold ${BADGE_TONES[badge.tone]}`} data-testid="order-badge">
        {badge.text(t)}
      </span>
      <span className={`font-semibold uppercase ${sell ? 'text-neg' : 'text-pos'}`}>{sell ? t('fills.sell', 'sell') : t('fills.buy', 'buy')}</span>
      <span className="min-w-0 flex-1 basis-28 text-fg-1 [overflow-wrap:anywhere]"><SymbolText symbol={order.symbol} /> × {getFmt().quantity(num(order.qty), 4)}</span>
      <span className="font-mono text-fg-2 tabular-nums">@ {formatInQuote(orderPrice(order), symbolQuote(order.symbol) ?? 'USD', 'price')}</span>
    </div>
  );
}

export function OpenOrdersList({ orders, paper, exchange, unreadable = 0 }: {
  orders: readonly LiveOrder[]; paper: boolean; exchange: string;
  /** Orders on the venue that could not be read and are not listed. */
  unreadable?: number;
}) {
  const t = useI18n((s) => s.t);
  const [all, setAll] = useState(false);
  const count = orders.length;
  return (
    <Section
      testId="orders-section"
      paper={paper}
      title={`${t('app.open_orders', 'OPEN ORDERS')}${count > 0 ? ` · ${count}` : ''}`}
      tip={t('dashboard.open_orders_tip', 'Live orders currently resting on the exchange. These are real orders that will fill when price hits the trigger.')}
    >
      {unreadable > 0 ? (
        <p role="status" className="py-1 text-xs text-warn">{t('dashboard.orders_unreadable', 'Some orders could not be read ({n}).', { n: unreadable })}</p>
      ) : null}
      {count === 0 ? (
        unreadable > 0 ? null : <p className="py-2 text-xs text-fg-3">{t('app.no_open_orders', 'No open orders.')}</p>
      ) : (
        <div className="flex flex-col">
          {orders.slice(0, ORDERS_SHOWN).map((o, i) => <OrderRow key={`${o.id}-${i}`} order={o} />)}
          {count > ORDERS_SHOWN ? (
            <button type="button" className="mt-1 self-start text-xs text-accent hover:underline" onClick={() => setAll(true)}>
              {t('dashboard.view_all_orders', 'View all {count} orders', { count })}
            </button>
          ) : null}
        </div>
      )}
      <Modal
        open={all}
        onClose={() => setAll(false)}
        widthClass="max-w-[576px]"
        bodyOverflowClass="max-h-[55vh] overflow-y-auto"
        title={
          <span className="flex items-center gap-2">
            <VenueLogo name={exchange} size={18} />
            {t('dashboard.all_open_orders_count', 'All Open Orders · {count}', { count })}
            <span className="text-xs font-normal text-fg-3">{exchange}</span>
          </span>
        }
      >
        {orders.map((o, i) => <OrderRow key={`${o.id}-${i}`} order={o} />)}
      </Modal>
    </Section>
  );
}
