// The live equity of the active account as the dashboard computes it, for the screens that show it
// elsewhere. Readers of a particular account take it through `useEquityFor`, which gives it only
// when it belongs to that account.
import { create } from 'zustand';
import { registerStoreReset } from './userChange';

export type CashMode = 'test' | 'live';

export interface ActiveAccountEquity {
  equityUsd: number | null;
  exchange: string | null;
  accountId: string | null;
  cashMode: CashMode | null;
  positionCount: number;
  todayPnl: number | null;
  setEquity(equityUsd: number | null, exchange: string | null, positionCount?: number, accountId?: string | null, cashMode?: CashMode | null): void;
  setTodayPnl(value: number | null): void;
}

export const useActiveAccountEquity = create<ActiveAccountEquity>()((set, get) => ({
  equityUsd: null,
  exchange: null,
  accountId: null,
  cashMode: null,
  positionCount: 0,
  todayPnl: null,
  setEquity(equityUsd, exchange, positionCount = 0, accountId = null, cashMode = null) {
    const s = get();
    if (s.equityUsd === equityUsd && s.exchange === exchange && s.positionCount === positionCount
      && s.accountId === accountId && s.cashMode === cashMode) return;
    set({ equityUsd, exchange, positionCount, accountId, cashMode });
  },
  setTodayPnl(value) {
    if (get().todayPnl !== value) set({ todayPnl: value });
  },
}));

export interface EquityAccount {
  exchange: string;
  cashMode?: CashMode | null;
  accountId?: string | null;
}

/** The published equity when it is this account's, else null. */
export function equityFor(state: Pick<ActiveAccountEquity, 'equityUsd' | 'exchange' | 'accountId' | 'cashMode'>, account: EquityAccount | null | undefined): number | null {
  if (!account || state.equityUsd === null) return null;
  if ((state.exchange ?? '').toLowerCase() !== (account.exchange ?? '').toLowerCase()) return null;
  if (state.cashMode && account.cashMode && state.cashMode !== account.cashMode) return null;
  if (state.accountId && account.accountId && state.accountId !== account.accountId) return null;
  return state.equityUsd;
}

export function useEquityFor(account: EquityAccount | null | undefined): number | null {
  return useActiveAccountEquity((s) => equityFor(s, account));
}

registerStoreReset('useActiveAccountEquity', useActiveAccountEquity);
