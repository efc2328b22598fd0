// The run's single-trade limit, held in code: while a run is driven, an order its thread asks
// approval for that is worth more than the limit is declined whatever the gate's settings. A market
// order is valued at the live price, a limit order at its limit; one that cannot be valued waits
// for the user.
import { ORDER_TOOL_NAMES, firstText, orderExchange, orderWorstNotionalOn } from '../agent/orderFigures';
import { priceKey } from '../core/prices/keys';
import { useLivePrices } from '../core/prices/store';
import { translate } from '../core/i18n/store';
import { formatRunMoney, runCurrency } from './format';
import { useAutoEngineStatus, useAutoRunStore } from './runStore';

export interface OrderApprovalRequest {
  threadId?: string | null;
  toolName: string;
  params: Record<string, unknown>;
}

export type OrderVerdict =
  | { action: 'decline'; line: string }
  /** No price known: the card waits for the user, without a countdown. */
  | { action: 'hold' }
  | null;

/** The most the order can be worth: at the live price for a market order, its limit for a limit order. */
export function runOrderNotional(params: Record<string, unknown>, exchange: string, tool = 'place_order'): number | null {
  const symbol = firstText(params, ['symbol', 'pair', 'ticker', 'instrument']).trim();
  const live = symbol && exchange ? useLivePrices.getState().prices[priceKey(exchange, symbol)]?.price : undefined;
  return orderWorstNotionalOn(tool, params, exchange, typeof live === 'number' && live > 0 ? live : null);
}

/** What the gate must do with an approval request because of the driven run; null: nothing. */
export function judgeRunOrder(request: OrderApprovalRequest): OrderVerdict {
  const runId = useAutoEngineStatus.getState().runId;
  const run = runId ? useAutoRunStore.getState().runs.find((r) => r.id === runId) : undefined;
  if (!run || run.phase !== 'running') return null;
  const limit = run.goal.max_single_trade_usd;
  if (!limit || !(limit > 0)) return null;
  if (request.threadId && run.threadId && request.threadId !== run.threadId) return null;
  const tool = request.toolName.trim().toLowerCase().replace(/\s+/g, '_');
  if (!ORDER_TOOL_NAMES.has(tool)) return null;
  const exchange = orderExchange(request.params, run.goal.exchange ?? '');
  const notional = runOrderNotional(request.params, exchange, tool);
  if (notional === null) return { action: 'hold' };
  if (notional <= limit) return null;
  const cur = runCurrency(run);
  return {
    action: 'decline',
    line: translate('auto.order_over_run_limit', 'Order of {amount} declined: above this run\'s max trade of {limit}.', {
      amount: formatRunMoney(notional, cur), limit: formatRunMoney(limit, cur),
    }),
  };
}

/** The tool name and parameters of an elicitation request, as the gate reads them. */
export function approvalRequestOf(params: unknown): OrderApprovalRequest {
  const p = params && typeof params === 'object' ? (params as Record<string, unknown>) : {};
  const meta = p._meta && typeof p._meta === 'object' ? (p._meta as Record<string, unknown>) : {};
  let toolName = typeof meta.tool_title === 'string' ? meta.tool_title : '';
  if (!toolName && typeof p.message === 'string') toolName = /run tool "([^"]+)"/.exec(p.message)?.[1] ?? '';
  const toolParams = meta.tool_params && typeof meta.tool_params === 'object' ? (meta.tool_params as Record<string, unknown>) : {};
  const threadId = typeof p.threadId === 'string' ? p.threadId : null;
  return { threadId, toolName, params: toolParams };
}

/**
 * For the approval gate, before it sorts an elicitation request: declines an order above the
 * driven run's single-trade limit (answering the agent and adding a line to the chat) and tells
 * the gate when the order must wait for the user. Null: the gate goes on as usual.
 */
export function screenRunApproval(
  params: unknown,
  decline: () => void,
  pushLine: (id: string, text: string) => void,
): 'declined' | 'hold' | null {
  const verdict = judgeRunOrder(approvalRequestOf(params));
  if (!verdict) return null;
  if (verdict.action === 'hold') return 'hold';
  decline();
  pushLine(`ins-order-declined-${Date.now()}`, verdict.line);
  return 'declined';
}
