// Which account the workstation trades on: keeping the stored choice in step with the connection
// list, the account an agent's venue switch lands on, and the status bar's label for it.
import { detectBroker, venueCatalog, venueDisplayName } from '../../core/venues';

export interface Connection {
  exchange: string;
  testnet?: boolean | null;
  accountId?: string | null;
  exchangeKey?: string | null;
  accountName?: string | null;
  broker?: string | null;
  server?: string | null;
}

export interface ActiveScope {
  activeExchange: string;
  activeExchangeAccountId: string;
  paperMode: boolean;
}

export type ScopeChange =
  | { kind: 'setActive'; exchange: string; accountId: string; paper: boolean }
  | { kind: 'setPaper'; paper: boolean }
  | null;

const lower = (v: string | null | undefined) => (v ?? '').toLowerCase();
const catalogName = (id: string) => (Object.hasOwn(venueCatalog, id) ? (venueCatalog[id]?.name ?? null) : null);
const accountKeyOf = (c: Connection) => c.accountId || c.exchangeKey || '';

function changeTo(c: Connection, scope: ActiveScope): ScopeChange {
  const key = accountKeyOf(c);
  const paper = Boolean(c.testnet);
  if (lower(scope.activeExchange) !== lower(c.exchange) || (key !== '' && key !== scope.activeExchangeAccountId)) {
    return { kind: 'setActive', exchange: c.exchange, accountId: key, paper };
  }
  if (scope.paperMode !== paper) return { kind: 'setPaper', paper };
  return null;
}

/** What brings the stored active account in line with a loaded, non-empty connection list. */
export function reconcileActiveAccount(list: readonly Connection[], scope: ActiveScope): ScopeChange {
  if (list.length === 0) return null;
  const venue = lower(scope.activeExchange);
  const ofVenue = venue ? list.filter((c) => lower(c.exchange) === venue) : [];
  const id = scope.activeExchangeAccountId;
  const found =
    (id ? ofVenue.find((c) => c.accountId === id || c.exchangeKey === id || c.accountName === id) : undefined) ?? ofVenue[0];
  const chosen = found ?? list[0];
  return chosen ? changeTo(chosen, scope) : null;
}

export interface SwitchTarget {
  venue: string;
  /** The account to switch to; null when the venue has no connected account. */
  account: Connection | null;
  paper: boolean;
  /** True when the target trades in the other mode than the current one (the card says so). */
  modeChanges: boolean;
}

/**
 * The account an agent's venue switch lands on: that venue's account of the current mode when one
 * exists, else its first account in the other mode (named on the card), else the venue alone in
 * the current mode.
 */
export function switchTarget(venue: string, list: readonly Connection[], paperMode: boolean): SwitchTarget {
  const ofVenue = list.filter((c) => lower(c.exchange) === lower(venue));
  const sameMode = ofVenue.find((c) => Boolean(c.testnet) === paperMode);
  if (sameMode) return { venue, account: sameMode, paper: paperMode, modeChanges: false };
  const other = ofVenue[0];
  if (other) return { venue, account: other, paper: Boolean(other.testnet), modeChanges: true };
  return { venue, account: null, paper: paperMode, modeChanges: false };
}

/** The status bar's account label and logo key for the active exchange id. */
export function accountBadge(activeExchange: string, account: Connection | null): { label: string; icon: string } {
  const id = lower(activeExchange);
  if (!id) return { label: '', icon: '' };
  const base = id.split(/[#_]/)[0] ?? '';
  const known = base !== 'mt5' ? catalogName(base) : null;
  if (known) return { label: known, icon: base };
  const server = account?.server?.trim() ?? '';
  if (base === 'mt5' || id.includes('mt5') || server !== '') {
    if (server !== '') {
      const broker = detectBroker(server, id);
      return { label: broker.displayName, icon: broker.brokerKey };
    }
    const broker = account?.broker?.trim().toLowerCase() ?? '';
    if (broker !== '') {
      const listed = catalogName(broker);
      return { label: listed ?? broker.charAt(0).toUpperCase() + broker.slice(1), icon: broker };
    }
    return { label: 'Deriv', icon: 'deriv' };
  }
  return { label: venueDisplayName(id), icon: base || id };
}

/** The status bar's active account: the one the scope points at, else the first of the active venue. */
export function statusBarAccount(list: readonly Connection[], scope: ActiveScope, isActive: (c: Connection) => boolean): Connection | null {
  return list.find(isActive) ?? list.find((c) => lower(c.exchange) === lower(scope.activeExchange)) ?? null;
}
