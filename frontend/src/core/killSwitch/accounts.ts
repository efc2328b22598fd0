// Kill modes, the one-line summary of a halt's actions, and the stop keys of connected accounts.
import type { ConnectedAccount } from '../../exchanges/connections';
import { translate } from '../i18n/store';
import { parseClientScopeKey, type KillActions, type KillMode } from '../tradingState';
import { ownAccountName } from '../venues/accountName';
import { venueDisplayName } from '../venues/catalog';

export interface KillModeInfo {
  mode: KillMode;
  label(): string;
  /** The reason a halt in this mode gives when the user wrote none. */
  reason(): string;
  tone: 'warn' | 'neg';
}

export const KILL_MODES: readonly KillModeInfo[] = [
  {
    mode: 'cancel',
    tone: 'warn',
    label: () => translate('killswitch.mode_halt', 'Halt & Cancel Orders'),
    reason: () => translate('killswitch.reason_halt', 'Emergency halt: blocking new orders and cancelling pending entries'),
  },
  {
    mode: 'flatten',
    tone: 'neg',
    label: () => translate('killswitch.mode_flatten', 'Flatten All'),
    reason: () => translate('killswitch.reason_flatten', 'Emergency halt: flattening all positions to cash'),
  },
];

function modeInfo(mode: string | null | undefined): KillModeInfo {
  return KILL_MODES.find((m) => m.mode === mode) ?? KILL_MODES[0]!;
}

export function killModeLabel(mode: string | null | undefined): string {
  return modeInfo(mode).label();
}

export function killModeReason(mode: string | null | undefined): string {
  return modeInfo(mode).reason();
}

const count = (list: unknown): number => (Array.isArray(list) ? list.length : 0);

export function killActionsSummary(actions: KillActions | null | undefined): string {
  if (!actions) return '';
  const parts: string[] = [];
  const cancelled = typeof actions.cancelled === 'number' ? actions.cancelled : 0;
  if (cancelled > 0) {
    parts.push(cancelled === 1
      ? translate('killswitch.one_order_cancelled', '{count} order cancelled', { count: cancelled })
      : translate('killswitch.n_orders_cancelled', '{count} orders cancelled', { count: cancelled }));
  }
  const closed = count(actions.closed);
  if (closed > 0) {
    parts.push(closed === 1
      ? translate('killswitch.one_position_closed', '{count} position closed', { count: closed })
      : translate('killswitch.n_positions_closed', '{count} positions closed', { count: closed }));
  }
  const failed = count(actions.cancel_failures) + count(actions.close_failures);
  if (failed > 0) parts.push(translate('killswitch.n_failed', '{count} failed', { count: failed }));
  const skipped = count(actions.skipped);
  if (skipped > 0) parts.push(translate('killswitch.n_skipped', '{count} skipped', { count: skipped }));
  return parts.join(' · ');
}

/** The stop key of a connection. */
export function connectionKey(c: ConnectedAccount): string {
  if (c.exchangeKey) return c.exchangeKey;
  if (c.accountId) return `${c.exchange}#${c.testnet ? 'testnet' : 'live'}#${c.accountId}`;
  return `${c.exchange}:${c.testnet ? 'paper' : 'live'}`;
}

const NOT_ACCOUNTS = new Set(['default', 'live', 'paper', 'testnet']);

export function visibleAccountId(id: string | null | undefined): string {
  const text = (id ?? '').trim();
  return NOT_ACCOUNTS.has(text.toLowerCase()) ? '' : text;
}

/**
 * The id to show beside an account's name: only where another account of the same venue and mode
 * is listed too, so the two can be told apart. Alone, an id ("demo-paper") is only a technical
 * name the rest of the program never shows.
 */
export function accountIdToShow(c: ConnectedAccount, all: readonly ConnectedAccount[]): string {
  const id = visibleAccountId(c.accountId);
  if (!id) return '';
  const venue = (c.exchange ?? '').toLowerCase();
  const twin = all.some((o) => o !== c && (o.exchange ?? '').toLowerCase() === venue && Boolean(o.testnet) === Boolean(c.testnet)
    && visibleAccountId(o.accountId).toLowerCase() !== id.toLowerCase());
  return twin ? id : '';
}

export function findConnectionByKey(connections: readonly ConnectedAccount[], key: string): ConnectedAccount | undefined {
  const wanted = key.toLowerCase();
  const same = (v: string | null | undefined) => v != null && v !== '' && v.toLowerCase() === wanted;
  const direct = connections.find((c) => same(c.exchangeKey) || same(connectionKey(c)) || same(c.accountId));
  if (direct) return direct;
  const scope = parseClientScopeKey(key);
  if (!scope.exchange) return undefined;
  return connections.find((c) =>
    (c.exchange ?? '').toLowerCase() === scope.exchange &&
    (scope.mode === undefined || (scope.mode === 'paper') === Boolean(c.testnet)) &&
    (scope.accountId === undefined || visibleAccountId(c.accountId).toLowerCase() === scope.accountId));
}

export function connectionName(c: ConnectedAccount): string {
  return ownAccountName(c.accountName) || venueDisplayName(c.exchange, c);
}
