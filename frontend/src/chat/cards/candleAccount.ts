// The account data behind a candle card's price lines: open and conditional orders, and the
// positions (or, for a spot account, its coin balances as long positions).
import { getLiveExchangeAccount, getLiveOpenOrders, getLivePositions } from '../../core/bridge/account';
import { listConditionalOrders } from '../../core/bridge/portfolio';
import type { ExchangeAccountSummary, LiveOrder, LivePosition, OpenOrderRow } from '../../core/bridge/types';
import { isCashAsset } from '../../core/format/money';

export interface CardAccountData {
  orders: LiveOrder[];
  conditionals: OpenOrderRow[];
  positions: LivePosition[];
}

export interface CardAccount {
  exchange: string;
  testnet: boolean;
  accountId: string | null;
}

export const EMPTY_ACCOUNT_DATA: CardAccountData = { orders: [], conditionals: [], positions: [] };

export function balancePositions(summary: ExchangeAccountSummary | null): LivePosition[] {
  const out: LivePosition[] = [];
  for (const b of summary?.balances ?? []) {
    const asset = String(b.asset ?? '').toUpperCase();
    const qty = Number(b.free ?? 0) + Number(b.locked ?? 0);
    if (!(qty > 0) || isCashAsset(asset) || asset === 'EUR' || asset === 'GBP') continue;
    out.push({ symbol: `${asset}/USDT`, side: 'long', qty, avg_price: 0 });
  }
  return out;
}

/** One refresh; a part that fails keeps what `previous` held. */
export async function loadCardAccount(account: CardAccount, previous: CardAccountData): Promise<CardAccountData> {
  const { exchange, testnet, accountId } = account;
  const [orders, conditionals, positions, summary] = await Promise.allSettled([
    getLiveOpenOrders(exchange, testnet, accountId),
    listConditionalOrders(),
    getLivePositions(exchange, testnet, accountId),
    getLiveExchangeAccount(exchange, testnet, accountId),
  ]);
  const live = positions.status === 'fulfilled' ? positions.value : null;
  const fromBalances = summary.status === 'fulfilled' && summary.value ? balancePositions(summary.value) : null;
  return {
    orders: orders.status === 'fulfilled' ? orders.value : previous.orders,
    conditionals: conditionals.status === 'fulfilled' ? conditionals.value.filter((c) => !c.exchange || c.exchange === exchange) : previous.conditionals,
    positions: live && live.length > 0 ? live : fromBalances ?? live ?? previous.positions,
  };
}
