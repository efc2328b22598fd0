// One reader of an approval request: the tool and parameters the approval card shows, and every call
// that runs when it is accepted. The gate sorts by it, the card shows it and Auto Mode's trade limit
// judges it, so none of them sees a different order. Parameters are optional in the protocol: a
// request without them takes those of the call in flight of the tool it names, else of the one call
// in flight on its thread.
import { isObject } from '../core/bridge/http';
import type { RunningCall } from './approvalGate';
import { toolKey } from './agentTools';

const RUN_TOOL = /run tool "([^"]+)"/;

export interface OrderRequest {
  /** The request's title, else the name in its message, else the one call in flight. */
  toolName: string;
  /** The request's own parameters, else those of the call in flight of the tool it names, else of the one call in flight. */
  params: Record<string, unknown>;
  /** The names the request gives itself: its title and the name in its message, each when given. */
  labelNames: string[];
  /** The parameters the request carries itself ({} without). */
  labelParams: Record<string, unknown>;
  /** What runs on the agent when this is accepted: the calls in flight on its thread. */
  runs: RunningCall[];
  threadId: string | null;
}

/** The request's thread: its own, else the one open when it came. */
export function requestThread(params: Record<string, unknown>, currentThreadId: string | null): string | null {
  return typeof params.threadId === 'string' && params.threadId ? params.threadId : currentThreadId;
}

/** Reads an elicitation request with the calls in flight on its thread. */
export function readOrderRequest(params: Record<string, unknown>, runs: readonly RunningCall[], threadId: string | null): OrderRequest {
  const meta = isObject(params._meta) ? params._meta : {};
  const message = typeof params.message === 'string' ? params.message : '';
  const title = typeof meta.tool_title === 'string' ? meta.tool_title : '';
  const named = RUN_TOOL.exec(message)?.[1] ?? '';
  const labelParams = isObject(meta.tool_params) ? meta.tool_params : {};
  const labelNames = [title, named].filter((n) => n !== '');
  const only = runs.length === 1 ? runs[0] : undefined;
  const own = Object.keys(labelParams).length > 0;
  const ofNamed = labelOrders({ labelNames, labelParams, runs }).find((o) => Object.keys(o.params).length > 0);
  return {
    toolName: title || named || only?.tool || '',
    params: own ? labelParams : ofNamed?.params ?? only?.arguments ?? {},
    labelNames,
    labelParams,
    runs: [...runs],
    threadId,
  };
}

/**
 * The order each name the request gives itself stands for: with the request's own parameters, else
 * those of the one call in flight of that tool. A bare name without such a call gets none, so its
 * worth is unknown and it cannot pass unseen.
 */
export function labelOrders(request: {
  labelNames: readonly string[];
  labelParams: Record<string, unknown>;
  runs: readonly RunningCall[];
}): Array<{ tool: string; params: Record<string, unknown> }> {
  const own = Object.keys(request.labelParams).length > 0;
  return request.labelNames.map((tool) => {
    if (own) return { tool, params: request.labelParams };
    const calls = request.runs.filter((c) => toolKey(c.tool) === toolKey(tool));
    return { tool, params: calls.length === 1 ? calls[0]!.arguments : {} };
  });
}

/**
 * Every order the request can stand for: each name it gives itself with the parameters shown, and
 * each call in flight on its thread (what actually runs). A guard judges all of them.
 */
export function requestOrders(request: OrderRequest): Array<{ tool: string; params: Record<string, unknown> }> {
  // Each name with what it stands for, as the gate judges it: never another tool's arguments.
  const shown = request.labelNames.length > 0 ? labelOrders(request) : [{ tool: request.toolName, params: request.params }];
  return [...shown, ...request.runs.map((c) => ({ tool: c.tool, params: c.arguments }))].filter((o) => o.tool !== '');
}
