// The run's limits on what its thread asks approval for, held in code whatever the gate's settings.
// Every tool is judged by the tools' table: one that only reads passes; one that moves money out,
// releases the kill switch or is not in the table is declined under any live run; one that trades is
// valued (the order it places, the stop it moves, the position it closes) and declined above the
// run's single-trade limit, or when it cannot be valued: under a run nobody may be watching, and
// auto-approve would otherwise let it through. The request is read as the gate and the card read it
// (its own parameters, else the call in flight), and every call that would run is judged.
import { appServerClient } from '../agent/appServerClient';
import { callsInFlight } from '../agent/approvalGate';
import { releasesKillSwitch, toolDollarWorth, toolRow } from '../agent/agentTools';
import { orderExchange } from '../agent/orderFigures';
import { readOrderRequest, requestOrders, requestThread, type OrderRequest } from '../agent/orderRequest';
import { translate } from '../core/i18n/store';
import { formatMoney } from '../core/format/money';
import { runCurrency } from './format';
import { activeAutoRuns, useAutoRunStore } from './runStore';
import type { AutoRun } from './types';

export type OrderVerdict = { action: 'decline'; line: string } | null;

let declinedLines = 0;

/** The live runs a request of this thread belongs to: those of its thread, or all when either names none. */
function runsOfThread(threadId: string | null): AutoRun[] {
  return activeAutoRuns(useAutoRunStore.getState().runs).filter((run) =>
    run.runner !== 'server' && (!threadId || !run.threadId || run.threadId === threadId));
}

/** Why one tool's request may not run under this run; null: it may. */
function judgeUnderRun(tool: string, params: Record<string, unknown>, run: AutoRun): string | null {
  const row = toolRow(tool);
  // Not in the table, or moving money out: nobody watches a run to see what it does.
  if (!row || row.effect === 'moves_money' || releasesKillSwitch(tool, params)) {
    return translate('auto.tool_not_in_run', 'Request declined: during a run the agent may not move money out, release the kill switch, or use a tool that cannot be judged.');
  }
  const limit = run.goal.max_single_trade_usd;
  if (!limit || !(limit > 0)) return null;
  const cur = runCurrency(run);
  const dollars = row.worth === 'none' || row.worth === 'kill_switch' ? 'none' : toolDollarWorth(tool, params, orderExchange(params, run.goal.exchange ?? ''));
  if (dollars === 'none') return null;
  if (dollars === null) return unvalued(limit, cur);
  if (dollars > limit) {
    return translate('auto.order_over_run_limit', 'Order of {amount} declined: above this run\'s max trade of {limit}.', {
      amount: formatMoney(dollars, cur), limit: formatMoney(limit, cur),
    });
  }
  return null;
}

/** What the gate must do with an approval request because of a live run; null: nothing. */
export function judgeRunOrder(request: Pick<OrderRequest, 'toolName' | 'params' | 'threadId'> & Partial<Pick<OrderRequest, 'labelNames' | 'runs'>>): OrderVerdict {
  const full: OrderRequest = { labelNames: [], runs: [], labelParams: request.params, ...request };
  for (const run of runsOfThread(full.threadId)) {
    const orders = requestOrders(full);
    // A request that names no tool and has no call in flight could be anything.
    if (orders.length === 0) return { action: 'decline', line: judgeUnderRun('', {}, run)! };
    for (const order of orders) {
      const line = judgeUnderRun(order.tool, order.params, run);
      if (line !== null) return { action: 'decline', line };
    }
  }
  return null;
}

function unvalued(limit: number, currency: string): string {
  return translate('auto.order_unvalued', 'Order declined: its worth could not be known, and this run allows no trade above {limit}.', {
    limit: formatMoney(limit, currency),
  });
}

/** An elicitation request as the gate reads it, with the calls in flight on its thread. */
export function approvalRequestOf(params: unknown): OrderRequest {
  const p = params && typeof params === 'object' ? (params as Record<string, unknown>) : {};
  const threadId = requestThread(p, appServerClient.threadId);
  return readOrderRequest(p, callsInFlight(threadId), threadId);
}

/**
 * For the approval gate, before it sorts an elicitation request (and again when its countdown
 * ends): declines what a live run may not do (answering the agent and adding a line to the chat).
 * Null: the gate goes on as usual.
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
