// Fixed bar walks for the chart tests: the same seed gives the same bars on every run.

/**
 * `count` bars of `seconds` each, the last one holding now. `wick` sizes the highs and lows;
 * `volume` is every bar's volume, or a seeded one between 50 and 450 when not given.
 */
export function walk(count, seconds, seed, start, { wick = 0.004, volume } = {}) {
  let s = seed;
  const next = () => {
    s = (s * 1_103_515_245 + 12_345) % 2_147_483_648;
    return s / 2_147_483_648;
  };
  const last = Math.floor(Date.now() / 1000 / seconds) * seconds;
  const out = [];
  let close = start;
  for (let i = count - 1; i >= 0; i--) {
    const open = close;
    close = Math.max(1, open * (1 + (next() - 0.49) * 0.012));
    const high = Math.max(open, close) * (1 + next() * wick);
    const low = Math.min(open, close) * (1 - next() * wick);
    const v = volume ?? +(50 + next() * 400).toFixed(3);
    out.push({ time: last - i * seconds, open: +open.toFixed(2), high: +high.toFixed(2), low: +low.toFixed(2), close: +close.toFixed(2), volume: v });
  }
  return out;
}
