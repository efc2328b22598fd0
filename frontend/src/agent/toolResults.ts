// Tool results in the chat. Until the result readers arrive, every result is shown as plain text
// (cut like any text that is not JSON), no card is made and no sound is chosen.
import { translate } from '../core/i18n/store';

const SHORT = 100;

export function formatToolResult(text: string): string {
  const points = Array.from(text);
  return points.length > SHORT ? `${points.slice(0, SHORT - 3).join('')}...` : text;
}

/** The busy text while a tool runs: its name in words. */
export function toolToActivity(_server: string, tool: string): string {
  return tool ? tool.replace(/_/g, ' ') : translate('stream.act_working', 'working');
}

/** One market's key, whatever the venue's spelling: "BTC/USDT" and "BTC-USD" both give "BTC". */
export function canonicalChartKey(symbol: string | null | undefined): string {
  const s = (symbol ?? '').toUpperCase().replace(/[/\-_:\s]/g, '');
  if (s === '') return '';
  const bare = s.replace(/PERP$/, '');
  return /(USDT|USDC|BUSD)$/.test(bare) ? bare.slice(0, -4) : bare.replace(/USD$/, '');
}

export const CHART_DATA_TOOLS: ReadonlySet<string> = new Set([
  'backtest', 'run_backtest', 'get_candles', 'get_orderbook', 'get_24h_stats', 'get_recent_trades', 'indicators',
  'fear_greed_index', 'get_funding_rates', 'support_resistance',
]);

/** A card record for the chat, or null. */
export function chartDataFromTool(_tool: string, _text: string, _args: unknown): unknown {
  return null;
}

/** Seeds the open-position cost basis; nothing to seed yet. */
export async function seedCostBasis(): Promise<void> {}
