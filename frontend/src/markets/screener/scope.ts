import { useTradingState } from '../../core/tradingState';
import type { AccountScope } from './api';

/** The active exchange, the paper mode and the active account, as the screens are scoped. */
export function useAccountScope(): AccountScope {
  const exchange = useTradingState((s) => s.activeExchange ?? '');
  const testnet = useTradingState((s) => s.paperMode);
  const accountId = useTradingState((s) => s.activeExchangeAccountId ?? '');
  return { exchange, testnet, accountId };
}
