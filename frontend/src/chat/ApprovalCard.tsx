// The card for a tool call the approval gate holds for the user. It never takes focus and answers
// only to a click or key on its own buttons: a trade is approved deliberately, never by an Enter
// meant for the composer.
import { useEffect, useState } from 'react';
import { approvalHalted, approvalKeyOf, decideApproval, showApproval, type ApprovalRequest, type HoldReason } from '../agent/approvalGate';
import { getFmt, translate, useI18n } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { assetClassStyle } from '../core/venues';
import { useExchanges } from '../exchanges/connections';
import { VenueLogo } from '../exchanges/VenueLogo';
import { orderSummary } from './orderSummary';

const TIER_COLOUR: Readonly<Record<string, string>> = {
  critical: 'bg-neg', high: 'bg-warn', medium: 'bg-accent', low: 'bg-fg-3',
};

// The titles of the tools that ask first, in the user's language; any other tool by its own name.
const TOOL_TITLES: Readonly<Record<string, () => string>> = {
  place_order: () => translate('approval.tool_place_order', 'Place Order'),
  limit_order: () => translate('approval.tool_limit_order', 'Limit Order'),
  short_sell: () => translate('approval.tool_short_sell', 'Short Sell'),
  buy_to_cover: () => translate('approval.tool_buy_to_cover', 'Buy to Cover'),
  place_bracket_order: () => translate('approval.tool_place_bracket_order', 'Bracket Order'),
  cancel_order: () => translate('approval.tool_cancel_order', 'Cancel Order'),
  cancel_all_orders: () => translate('approval.tool_cancel_all_orders', 'Cancel All Orders'),
  close_position: () => translate('approval.tool_close_position', 'Close Position'),
  close_all_positions: () => translate('approval.tool_close_all_positions', 'Close All Positions'),
  modify_order: () => translate('approval.tool_modify_order', 'Modify Order'),
  set_stop_loss: () => translate('approval.tool_set_stop_loss', 'Set Stop-Loss'),
  set_take_profit: () => translate('approval.tool_set_take_profit', 'Set Take-Profit'),
};

function toolTitle(name: string): string {
  const tool = name.trim().toLowerCase().replace(/^.*[.:]/, '');
  if (Object.hasOwn(TOOL_TITLES, tool)) return TOOL_TITLES[tool]!();
  return name.replace(/_/g, ' ').replace(/\S+/g, (w) => w[0]!.toUpperCase() + w.slice(1));
}

export function ApprovalCard({ request }: { request: ApprovalRequest }) {
  const t = useI18n((s) => s.t);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const connected = useExchanges((s) => s.connected);
  const key = approvalKeyOf(request);
  // While the kill switch or this account's stop is on, the card can only be declined.
  const halted = useTradingState((s) => approvalHalted(request, s));
  const infinite = !Number.isFinite(request.countdownMs) || halted;
  const [remaining, setRemaining] = useState(request.countdownMs);

  // The gate runs the countdown (from the moment the card shows) and sounds the alert; at zero it
  // takes the agent's recommendation itself.
  useEffect(() => {
    setRemaining(request.countdownMs);
    return showApproval(key, setRemaining);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  const decide = (action: 'approve' | 'decline') => {
    decideApproval(key, action, false);
  };

  const summary = orderSummary(request.toolName, request.params, { activeExchange, connected });
  const seconds = Math.max(0, Math.ceil(remaining / 1000));
  const typeLabel: Record<string, string> = {
    MARKET: t('approval.type_market', 'MARKET'), LIMIT: t('approval.type_limit', 'LIMIT'),
    STOP: t('approval.type_stop', 'STOP'), STOP_LIMIT: t('approval.type_stop_limit', 'STOP LIMIT'),
  };
  const tierLabel: Record<string, string> = {
    critical: t('approval.tier_critical', 'critical'), high: t('approval.tier_high', 'high'),
    medium: t('approval.tier_medium', 'medium'), low: t('approval.tier_low', 'low'),
  };
  const showsOrder = summary.isOrder || summary.symbol !== '';
  // Why the gate could not judge the request, so it waits for the user.
  const holdText: Record<HoldReason, string> = {
    worth_unknown: t('approval.hold_worth_unknown', "This order's worth could not be valued in dollars (no known price for its currency), so it waits for you."),
    unknown_tool: t('approval.hold_unknown_tool', 'This request names a tool the app does not know, so it cannot tell what it would do: it waits for you.'),
    no_parameters: t('approval.hold_no_parameters', 'This request does not say what it would run, so it waits for you.'),
    settings_unread: t('approval.hold_settings_unread', 'Your approval settings could not be read, so this request waits for you.'),
    check: t('approval.hold_check', 'A safety check could not judge this request, so it waits for you.'),
    halted: t('approval.hold_halted', 'This request came while trading was halted, so it waits for you.'),
  };

  return (
    <div className="overflow-hidden rounded-lg border border-line bg-bg-2" data-approval-card={request.tier} data-approval-key={key}>
      {!infinite ? (
        <div className="h-1 bg-bg-3">
          <div
            className={`h-full ${TIER_COLOUR[request.tier] ?? 'bg-fg-3'}`}
            style={{ width: `${Math.max(0, Math.min(100, (remaining / request.countdownMs) * 100))}%` }}
          />
        </div>
      ) : null}
      <div className="flex flex-col gap-2 p-3">
        <div className="flex items-center gap-2">
          <span className="text-sm font-semibold text-fg-1">{toolTitle(request.toolName)}</span>
          <span className={`rounded px-1.5 py-0.5 text-[10px] font-semibold text-bg-1 ${TIER_COLOUR[request.tier] ?? 'bg-fg-3'}`}>
            {tierLabel[request.tier] ?? request.tier}
          </span>
          <span className="ml-auto flex items-center gap-1.5 text-xs text-fg-2">
            <VenueLogo name={summary.exchange} size={16} />
            {summary.exchangeDisplayName}
            <span className={`rounded px-1 text-[10px] ${assetClassStyle[summary.assetClass].text} ${assetClassStyle[summary.assetClass].bg}`}>
              {assetClassStyle[summary.assetClass].label}
            </span>
          </span>
          <span className="text-xs tabular-nums text-fg-3" data-remaining="">
            {infinite ? t('approval.awaiting', 'awaiting') : getFmt().duration(seconds * 1000)}
          </span>
        </div>
        {showsOrder ? (
          <div className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-xs">
            <span className={`font-semibold ${summary.side === 'sell' ? 'text-neg' : 'text-pos'}`}>
              {summary.side === 'sell' ? t('fills.sell', 'sell') : summary.side === 'buy' ? t('fills.buy', 'buy') : ''}
            </span>
            <span className="text-fg-1">
              {summary.symbol || t('approval.unknown_symbol', 'UNKNOWN')} · {typeLabel[summary.orderType] ?? summary.orderType}
            </span>
            {summary.estimatedNotional ? (
              <>
                <span className="text-fg-3">{t('approval.est_value', 'Est. Value')}</span>
                <span className="text-fg-1">
                  <span data-notional="">{summary.estimatedNotional}</span>
                  {summary.dollarNotionalStr ? <span className="text-fg-3" data-notional-usd="">{` ${summary.dollarNotionalStr}`}</span> : null}
                </span>
              </>
            ) : null}
            <span className="text-fg-3">{t('approval.order_size', 'Order Size')}</span>
            <span className="text-fg-1">{summary.quantityStr || t('approval.market_size', 'Market Size')}</span>
            <span className="text-fg-3">{t('approval.execution_price', 'Execution Price')}</span>
            <span className="text-fg-1">{summary.priceStr}</span>
            {summary.stopLoss !== null || summary.takeProfit !== null ? (
              <>
                <span className="text-fg-3">{t('approval.sl_colon', 'SL:')}</span>
                <span className="text-fg-1">{summary.stopLossStr ?? t('approval.none', 'None')}</span>
                <span className="text-fg-3">{t('approval.tp_colon', 'TP:')}</span>
                <span className="text-fg-1">{summary.takeProfitStr ?? t('approval.none', 'None')}</span>
              </>
            ) : null}
          </div>
        ) : (
          <pre className="max-h-40 overflow-auto rounded bg-bg-3 p-2 font-mono text-[11px] text-fg-2">{JSON.stringify(request.params, null, 2)}</pre>
        )}
        {request.holdReason && !halted ? (
          <p className="text-xs text-warn" data-hold-reason={request.holdReason}>{holdText[request.holdReason]}</p>
        ) : null}
        {halted ? (
          <p className="text-xs font-semibold text-neg" data-halted="">
            {t('approval.trading_halted', 'Trading is halted: this request cannot be approved while the stop is on. You can decline it.')}
          </p>
        ) : null}
        <div className="flex gap-2">
          {halted ? null : (
            <button type="button" className="flex-1 rounded-md bg-pos/90 px-3 py-1.5 text-sm font-semibold text-bg-1 hover:bg-pos" onClick={() => decide('approve')}>
              {t('approval.approve', 'Approve')}
            </button>
          )}
          <button type="button" className="flex-1 rounded-md border border-line px-3 py-1.5 text-sm text-fg-1 hover:bg-bg-3" onClick={() => decide('decline')}>
            {t('approval.decline', 'Decline')}
          </button>
        </div>
        {!infinite ? (
          <p className="text-[11px] text-fg-3">
            {request.agentRecommendation === 'approve'
              ? t('approval.auto_approves_in', 'Auto-approves in {seconds}s if no action taken', { seconds })
              : t('approval.auto_declines_in', 'Auto-declines in {seconds}s if no action taken', { seconds })}
          </p>
        ) : null}
      </div>
    </div>
  );
}
