// Holding rows of a spot account: every held non-cash asset with its cost basis, split into
// holdings and dust.
import { isCashAsset } from '../../core/format/money';
import type { AccountBalance } from '../../core/bridge/types';
import { amountOf, isDust, num, saneLivePrice, type CostBasis } from './values';

export interface HoldingRow {
  exchange: string;
  symbol: string;
  displaySymbol: string;
  asset: string;
  qty: number;
  avgPrice: number | null;
  openedAt: number;
  hasCostBasis: boolean;
  usdValue: number;
  dust: boolean;
}

const BASIS_QUOTES = ['USD', 'USDT', 'BUSD', 'USDC'];

export function holdingRows(
  balances: readonly AccountBalance[],
  exchange: string,
  quote: string,
  costBasis: Readonly<Record<string, CostBasis>>,
  entryPrices: Readonly<Record<string, number>>,
): { holdings: HoldingRow[]; dust: HoldingRow[] } {
  const rows: HoldingRow[] = [];
  for (const b of balances) {
    const asset = (b.asset ?? '').toUpperCase();
    const qty = amountOf(b);
    if (!asset || isCashAsset(asset) || !(qty > 0)) continue;
    const key = BASIS_QUOTES.map((q) => `${asset}/${q}`).find((k) => costBasis[k]) ?? (costBasis[asset] ? asset : null);
    const basis = key ? costBasis[key] : undefined;
    const entry = entryPrices[asset];
    const avg = entry !== undefined && entry > 0 ? entry : basis && basis.avg > 0 ? basis.avg : null;
    const usdValue = num(b.usd_value);
    rows.push({
      exchange,
      symbol: key ?? `${asset}/${quote}`,
      displaySymbol: `${asset}/${quote}`,
      asset,
      qty,
      avgPrice: avg,
      openedAt: 0,
      hasCostBasis: avg !== null,
      usdValue,
      dust: isDust(usdValue),
    });
  }
  rows.sort((a, b) => b.usdValue - a.usdValue);
  return { holdings: rows.filter((r) => !r.dust), dust: rows.filter((r) => r.dust) };
}

/** The implied price (worth / quantity), standing in the live price when that is sane. */
export function holdingMark(row: Pick<HoldingRow, 'usdValue' | 'qty'>, live: number | null | undefined): number {
  const implied = row.qty > 0 ? row.usdValue / row.qty : 0;
  return saneLivePrice(implied, live);
}

export interface HoldingResult {
  worth: number;
  pnl: number | null;
  pct: number | null;
}

export function holdingResult(row: Pick<HoldingRow, 'usdValue' | 'qty' | 'avgPrice'>, live: number | null | undefined): HoldingResult {
  const mark = holdingMark(row, live);
  const worth = mark * Math.abs(row.qty);
  if (row.avgPrice === null || !(row.avgPrice > 0)) return { worth, pnl: null, pct: null };
  return { worth, pnl: (mark - row.avgPrice) * row.qty, pct: ((mark - row.avgPrice) / row.avgPrice) * 100 };
}
