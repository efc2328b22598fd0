// Frame times from requestAnimationFrame, shared by the browser benchmarks that watch a screen run.
//
//   await page.addInitScript(recordFrames);   // before the page loads
//   await restartFrames(page);                 // start of the measured stretch
//   const stats = await takeFrames(page);      // frames since, taken out of the page
//   await runCheckpoints(page, [10, 60]);      // or all of it, one JSON line per checkpoint

/** Runs in the page: every frame's distance from the one before goes to window.__frames. */
export function recordFrames() {
  window.__frames = [];
  let last = 0;
  const loop = (t) => {
    if (last) window.__frames.push(t - last);
    last = t;
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
}

export function restartFrames(page) {
  return page.evaluate(() => { window.__frames = []; });
}

/** The frames recorded since the last take or restart: count, median, p99 and frames over 50 ms. */
export async function takeFrames(page) {
  const frames = (await page.evaluate(() => window.__frames.splice(0))).sort((a, b) => a - b);
  const q = (p) => frames[Math.min(frames.length - 1, Math.floor(p * frames.length))] ?? 0;
  return { frames: frames.length, medianMs: +q(0.5).toFixed(1), p99Ms: +q(0.99).toFixed(1), over50ms: frames.filter((f) => f > 50).length };
}

/** Waits until `seconds` after `started` (Date.now() ms); checkpoints of a long run. */
export function untilSecond(started, seconds) {
  return new Promise((r) => setTimeout(r, Math.max(0, started + seconds * 1000 - Date.now())));
}

/** The page's JS heap in MiB and its DOM node count, from the DevTools Protocol. */
export async function pageMetrics(cdp) {
  const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  return { heapMiB: +(metrics.JSHeapUsedSize / 1048576).toFixed(1), domNodes: metrics.Nodes };
}

/**
 * From now on, at each checkpoint (seconds) prints one JSON line: frames since the last one, JS heap,
 * DOM nodes and whatever `extra(page)` adds.
 */
export async function runCheckpoints(page, checkpoints, extra = async () => ({})) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await restartFrames(page);
  const started = Date.now();
  for (const at of checkpoints) {
    await untilSecond(started, at);
    const { domNodes, heapMiB } = await pageMetrics(cdp);
    console.log(JSON.stringify({ seconds: at, ...(await takeFrames(page)), heapMiB, domNodes, ...(await extra(page)) }));
  }
}
