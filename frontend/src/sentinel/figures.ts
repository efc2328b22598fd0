// Small pieces the Sentinel's views share: money in the account's currency and a ticking clock.
import { formatMoney } from '../core/format/money';

export { useNow } from '../core/format/clock';

/** Money in the user's language, in the account's currency. */
export function sentinelMoney(value: number, currency: string): string {
  return formatMoney(value, currency || 'USD');
}
