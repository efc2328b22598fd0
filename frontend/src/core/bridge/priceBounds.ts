// The one bound on prices from outside, shared by the quote readers and the charts' candle loader.

/** Far beyond any market's price, and where the price axis's arithmetic starts to overflow. */
export const MAX_PRICE = 1e12;

/** A price a screen can show and a figure can use: a finite number above 0, within the bound. */
export function soundPrice(n: unknown): n is number {
  return typeof n === 'number' && Number.isFinite(n) && n > 0 && n <= MAX_PRICE;
}
