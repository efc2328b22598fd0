// The agent's way to the chart actions. The chart code loads on the first action, so the first page
// and the chat never carry it; until then nothing here touches a chart.
import type { ChartActionReport } from './agentActions';

export type { ChartActionReport };

const load = () => import('./agentActions');

const ANALYSIS_TOOLS = new Set(['get_candles', 'get_ohlcv', 'candles', 'ohlcv']);

/** Whether a tool call of the agent's analysis should bring the chart up (checked before loading it). */
export function wantsChartForAnalysis(tool: string, server: string, args: Record<string, unknown>): boolean {
  if (server !== 'technical-analysis' && !ANALYSIS_TOOLS.has(tool)) return false;
  return typeof args.symbol === 'string' && args.symbol.trim() !== '';
}

export async function applyChartToolReported(action: string, payload: Record<string, unknown>, callId: string | null): Promise<ChartActionReport> {
  return (await load()).applyChartToolReported(action, payload, callId);
}

function later(run: (m: Awaited<ReturnType<typeof load>>) => void): void {
  load().then(run).catch((err: unknown) => console.warn('[chart] action failed:', err));
}

export function applyChartTool(name: string, args: Record<string, unknown>, callId: string): void {
  later((m) => void m.applyChartTool(name, args, callId));
}

export function autoShowChartForAnalysis(name: string, server: string, args: Record<string, unknown>, callId: string): void {
  if (wantsChartForAnalysis(name, server, args)) later((m) => m.autoShowChartForAnalysis(name, server, args, callId));
}

export function showBacktestTrades(raw: string, callId: string): void {
  later((m) => m.showBacktestTrades(raw, callId));
}
