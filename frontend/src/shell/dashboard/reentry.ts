// When the broker rejected the stored credentials, and when it is merely still starting.
import { readAccountTotal } from '../../core/bridge/account';

const REJECTED = ['auth_failed', 'invalid_credentials', 'unauthorized', 'invalid account', 'incorrect password', 'authorization failed'];
const STILL_CONNECTING = [
  'terminal_not_ready', 'terminal_starting', 'starting', 'connecting to broker', 'session unavailable', 'timeout', 'aborted',
  'unavailable', '503', 'service unavailable', 'gateway timeout', 'network error', 'failed to fetch',
];

const holds = (needles: readonly string[], text: string | null | undefined) => {
  const lower = (text ?? '').toLowerCase();
  return lower !== '' && needles.some((n) => lower.includes(n));
};

export interface ReentryInputs {
  suppressedUntil: number;
  now: number;
  connectionStatus: string | null | undefined;
  margin: boolean;
  accountError: string | null;
  positionsError: string | null;
}

export function needsReentry(i: ReentryInputs): boolean {
  if (i.suppressedUntil > i.now) return false;
  if (i.connectionStatus === 'needs_reauth') return true;
  return i.margin && (holds(REJECTED, i.accountError) || holds(REJECTED, i.positionsError));
}

/** The raw error the re-entry prompt explains. */
export function reentryRawError(i: ReentryInputs & { statusReason: string | null | undefined }): string {
  if (i.margin && i.connectionStatus === 'needs_reauth' && i.statusReason) return i.statusReason;
  return i.accountError || i.positionsError || i.statusReason || '';
}

export interface ConnectingInputs {
  margin: boolean;
  reentry: boolean;
  accountError: string | null;
  positionsError: string | null;
  account: Record<string, unknown> | null;
}

export function brokerStillConnecting(i: ConnectingInputs): boolean {
  if (!i.margin || i.reentry) return false;
  if (holds(STILL_CONNECTING, i.accountError) || holds(STILL_CONNECTING, i.positionsError)) return true;
  const a = i.account;
  if (!a) return false;
  // A total that cannot be read says nothing either way.
  const total = readAccountTotal(a);
  const zero = total !== null && !(total > 0);
  return zero && (a.reconnecting === true || a.status === 'starting' || a.status === 'connecting');
}
