// When the page counts as settled, for every benchmark that waits for start-up to end: a whole
// second in which no task kept the page's main thread for 50 ms or more. One function, run in the
// page: the WebDriver-driven benchmarks send its text, the bare window and the program's own
// first-frame hook import or embed the same text.

// Resolves with the milliseconds waited; after `limitMs` at the latest (then the page never settled).
export async function settled(limitMs = Infinity) {
  const started = performance.now();
  while (performance.now() - started < limitMs) {
    let longest = 0;
    let last = performance.now();
    const end = last + 1000;
    while (performance.now() < end) {
      await new Promise((r) => setTimeout(r, 0));
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
    }
    if (longest < 50) break;
  }
  return performance.now() - started;
}

// The same as a page expression (a promise of the milliseconds waited).
export const SETTLED = `(${settled.toString()})()`;
export const settledWithin = (limitMs) => `(${settled.toString()})(${limitMs})`;
