// When the risk welcome opens and which account it speaks about.
import { useEffect, useRef, useState } from 'react';
import type { BridgeConnection } from '../../core/bridge/types';
import { readStorage, writeStorage } from '../../core/storage';

export const RISK_WELCOME_SEEN_KEY = 'has_seen_risk_welcome';
export const TOUR_COMPLETED_KEY = 'has_completed_onboarding_tour';
export const PENDING_TOUR_KEY = 'vorn:pending-tour-after-modal';

export const riskWelcomeTiming = {
  /** Accounts already connected when the page starts. */
  atStartMs: 1_200,
  /** The first account connected while the page runs. */
  firstConnectMs: 800,
  settingsTabDelayMs: 100,
  tourDelayMs: 500,
};

export function readSession(key: string): string | null {
  try {
    return window.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeSession(key: string, value: string): void {
  try {
    window.sessionStorage.setItem(key, value);
  } catch {
    // not kept: the tour then waits for its own start
  }
}

export function removeSession(key: string): void {
  try {
    window.sessionStorage.removeItem(key);
  } catch {
    // nothing to do
  }
}

export function hasSeenRiskWelcome(): boolean {
  return readStorage(RISK_WELCOME_SEEN_KEY) === 'true';
}

export function tourCompleted(): boolean {
  return readStorage(TOUR_COMPLETED_KEY) === 'true';
}

export function markRiskWelcomeSeen(): void {
  writeStorage(RISK_WELCOME_SEEN_KEY, 'true');
}


export interface RiskWelcomeAccount {
  exchange: string;
  accountId: string;
  paper: boolean;
}

/** The active account when one is set, else the first connected one. */
export function riskWelcomeAccount(
  connected: readonly BridgeConnection[], activeExchange: string, activeAccountId: string, paperMode: boolean,
): RiskWelcomeAccount {
  const first = connected[0];
  const exchange = activeExchange || first?.exchange || '';
  const accountId = activeAccountId || first?.accountId || first?.exchangeKey || '';
  const match = connected.find((c) => c.exchange === exchange);
  return { exchange, accountId, paper: match ? Boolean(match.testnet) : paperMode };
}

/**
 * Whether the welcome is open: it opens 1.2 s after start when accounts are already connected, or
 * 0.8 s after the count of connected accounts goes from none to some; a change of the count
 * before then cancels the pending opening. Never again once it was closed on this machine.
 */
export function useRiskWelcomeOpen(count: number): [boolean, () => void] {
  const [open, setOpen] = useState(false);
  // The count before the latest change (undefined: none yet, the page just started). Kept apart
  // from the effect so that running the effect twice for one change gives the same delay.
  const seen = useRef<{ before: number | undefined; now: number } | null>(null);
  if (seen.current === null) seen.current = { before: undefined, now: count };
  else if (seen.current.now !== count) seen.current = { before: seen.current.now, now: count };
  const before = seen.current.before;
  useEffect(() => {
    if (open || hasSeenRiskWelcome() || count === 0) return undefined;
    let delay: number | null = null;
    if (before === undefined) delay = riskWelcomeTiming.atStartMs;
    else if (before === 0) delay = riskWelcomeTiming.firstConnectMs;
    if (delay === null) return undefined;
    const timer = setTimeout(() => {
      if (!hasSeenRiskWelcome()) setOpen(true);
    }, delay);
    return () => clearTimeout(timer);
  }, [count, before, open]);
  return [open, () => setOpen(false)];
}
