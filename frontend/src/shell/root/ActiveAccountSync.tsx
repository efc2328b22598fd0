// Keeps the active account in step with the connection list: a stored account that is no longer
// connected gives way to the first connection, with its own mode.
import { useEffect } from 'react';
import { useTradingState } from '../../core/tradingState';
import { reconcileActiveAccount } from './accounts';
import { useConnectionList } from './connectionList';

export function ActiveAccountSync() {
  const { connected, loaded } = useConnectionList();
  const activeExchange = useTradingState((s) => s.activeExchange);
  const paperMode = useTradingState((s) => s.paperMode);
  useEffect(() => {
    if (!loaded || connected.length === 0) return;
    const state = useTradingState.getState();
    const change = reconcileActiveAccount(connected, state);
    if (change?.kind === 'setActive') state.setActiveExchange(change.exchange, change.accountId, change.paper);
    else if (change?.kind === 'setPaper') state.setPaperMode(change.paper);
  }, [connected, loaded, activeExchange, paperMode]);
  return null;
}
