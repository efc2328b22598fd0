// The connected accounts and the trading scope, as the settings tabs read them.
import { useEffect, useMemo } from 'react';
import { useExchanges, type ConnectedAccount } from '../../exchanges/connections';
import { useTradingState } from '../../core/tradingState';
import { accountOptions, type AccountOption, type ActiveScope, type OptionKey } from './accountOptions';

const NONE: readonly ConnectedAccount[] = [];

/** The connected accounts; a list that was never read is read now. */
export function useConnectedAccounts(): readonly ConnectedAccount[] {
  useEffect(() => {
    const { loaded, busy, refresh } = useExchanges.getState();
    if (!loaded && !busy) void refresh();
  }, []);
  return useExchanges((s) => s.connected) ?? NONE;
}

export function useActiveScope(): ActiveScope {
  const exchange = useTradingState((s) => s.activeExchange);
  const accountId = useTradingState((s) => s.activeExchangeAccountId);
  const paper = useTradingState((s) => s.paperMode);
  return useMemo(() => ({ exchange, accountId, paper }), [exchange, accountId, paper]);
}

export function useAccountOptions(keyOf: OptionKey, withDerivatives = false): AccountOption[] {
  const connections = useConnectedAccounts();
  const active = useActiveScope();
  return useMemo(() => accountOptions(connections, keyOf, active, { withDerivatives }), [connections, keyOf, active, withDerivatives]);
}
