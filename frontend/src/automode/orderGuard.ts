// The run's single-trade limit, held in code: while a run is live, an order its thread asks
// approval for that is worth more than the limit is declined whatever the gate's settings. The
// request is read as the gate and the card read it (its own parameters, else the call in flight),
// and every call that would run is judged. An order that cannot be valued is declined: under a run
// nobody may be watching, and auto-approve would otherwise let it through.
import { appServerClient } from '../agent/appServerClient';
import { callsInFlight } from '../agent/approvalGate';
import { ORDER_TOOL_NAMES, orderDollarWorth, orderExchange } from '../agent/orderFigures';
import { orderAsValued, orderToolName, readOrderRequest, requestOrders, requestThread, type OrderRequest } from '../agent/orderRequest';
import { translate } from '../core/i18n/store';
import { formatRunMoney, runCurrency } from './format';
import { activeAutoRuns, useAutoRunStore } from './runStore';
import type { AutoRun } from './types';

export type OrderVerdict = { action: 'decline'; line: string } | null;

let declinedLines = 0;

/**
 * The most the order can be worth, in dollars: its worth in its market's quote, converted at a known
 * price (ETH/BTC is worth BTC, never dollars). Null when that cannot be known.
 */
export function runOrderNotional(params: Record<string, unknown>, exchange: string, tool = 'place_order'): number | null {
  const valued = orderAsValued(tool, params);
  return orderDollarWorth(valued.tool, valued.args, exchange);
}

/** The live runs a request of this thread belongs to: those of its thread, or all when either names none. */
function runsOfThread(threadId: string | null): AutoRun[] {
  return activeAutoRuns(useAutoRunStore.getState().runs).filter((run) =>
    run.runner !== 'server' && (!threadId || !run.threadId || run.threadId === threadId));
}

/** What the gate must do with an approval request because of a live run; null: nothing. */
export function judgeRunOrder(request: Pick<OrderRequest, 'toolName' | 'params' | 'threadId'> & Partial<Pick<OrderRequest, 'labelNames' | 'runs'>>): OrderVerdict {
  const full: OrderRequest = { labelNames: [], runs: [], labelParams: request.params, ...request };
  for (const run of runsOfThread(full.threadId)) {
    const limit = run.goal.max_single_trade_usd;
    if (!limit || !(limit > 0)) continue;
    const cur = runCurrency(run);
    const orders = requestOrders(full);
    // A request that names no tool and has no call in flight could be any order.
    if (orders.length === 0) return { action: 'decline', line: unvalued(limit, cur) };
    for (const order of orders) {
      const tool = orderToolName(order.tool);
      if (!ORDER_TOOL_NAMES.has(tool)) continue;
      const exchange = orderExchange(order.params, run.goal.exchange ?? '');
      const notional = runOrderNotional(order.params, exchange, tool);
      if (notional === null) return { action: 'decline', line: unvalued(limit, cur) };
      if (notional > limit) {
        return {
          action: 'decline',
          line: translate('auto.order_over_run_limit', 'Order of {amount} declined: above this run\'s max trade of {limit}.', {
            amount: formatRunMoney(notional, cur), limit: formatRunMoney(limit, cur),
          }),
        };
      }
    }
  }
  return null;
}

function unvalued(limit: number, currency: string): string {
  return translate('auto.order_unvalued', 'Order declined: its worth could not be known, and this run allows no trade above {limit}.', {
    limit: formatRunMoney(limit, currency),
  });
}

/** An elicitation request as the gate reads it, with the calls in flight on its thread. */
export function approvalRequestOf(params: unknown): OrderRequest {
  const p = params && typeof params === 'object' ? (params as Record<string, unknown>) : {};
  const threadId = requestThread(p, appServerClient.threadId);
  return readOrderRequest(p, callsInFlight(threadId), threadId);
}

/**
 * For the approval gate, before it sorts an elicitation request: declines an order above a live
 * run's single-trade limit, or one it cannot value (answering the agent and adding a line to the
 * chat). Null: the gate goes on as usual.
 */
export function screenRunApproval(
  params: unknown,
  decline: () => void,
  pushLine: (id: string, text: string) => void,
): 'declined' | null {
  const verdict = judgeRunOrder(approvalRequestOf(params));
  if (!verdict) return null;
  decline();
  declinedLines += 1;
  pushLine(`ins-order-declined-${Date.now()}-${declinedLines}`, verdict.line);
  return 'declined';
}
