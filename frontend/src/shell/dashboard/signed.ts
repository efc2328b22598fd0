// Signed figures of the dashboard: our own minus sign (never the locale's pattern, so columns line
// up) and none at zero, so no figure reads "-0.00".
import { formatMoney } from '../../core/format/money';
import { unlessZero } from '../../core/format/fmt';
import { getFmt } from '../../core/i18n/store';

function withSign(shown: number, text: string): string {
  return shown < 0 ? `−${text}` : shown > 0 ? `+${text}` : text;
}

export function signedMoney(value: number, currency: string, decimals?: number): string {
  const shown = unlessZero(value, decimals ?? 2);
  return withSign(shown, formatMoney(Math.abs(shown), currency, decimals === undefined ? {} : { decimals }));
}

/** A share in percent in the user's language ("+1,5%", "−0,3%"). */
export function signedShare(value: number, digits: number): string {
  const shown = unlessZero(value, digits);
  return withSign(shown, getFmt().percent(Math.abs(shown), digits));
}
