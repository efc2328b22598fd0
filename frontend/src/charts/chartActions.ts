// Chart actions the agent asks for. Until the chart workstation takes them, none is applied and the
// agent is told so.

export interface ChartActionReport {
  applied: boolean;
  detail?: string;
  screen?: unknown;
}

export async function applyChartToolReported(action: string, _payload: Record<string, unknown>, _callId: string): Promise<ChartActionReport> {
  return { applied: false, detail: `${action} is not available in this app yet` };
}

export function applyChartTool(_name: string, _args: Record<string, unknown>, _itemId: string): void {}

export function autoShowChartForAnalysis(_name: string, _server: string, _args: Record<string, unknown>, _itemId: string): void {}

export function showBacktestTrades(_raw: string): void {}
