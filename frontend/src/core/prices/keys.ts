// Price keys: the venue normalised for prices, ":", and the normalised symbol (binance:BTC/USD).
import { normalizeSymbol } from '../bridge/symbols';

export function normalizeVenue(exchange: string | null | undefined): string {
  let v = (exchange ?? '').trim().toLowerCase();
  v = v.split(/[:#]/)[0]!;
  v = v.split('_')[0]!;
  return v === 'binanceusdm' || v === 'binancecoinm' ? 'binance' : v;
}

export function priceKey(exchange: string, symbol: string): string {
  return `${normalizeVenue(exchange)}:${normalizeSymbol(symbol)}`;
}

export function symbolOfPriceKey(key: string): string {
  const i = key.indexOf(':');
  return i < 0 ? key : key.slice(i + 1);
}
