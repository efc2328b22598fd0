#!/usr/bin/env node
// The chat view in Chromium: main-thread time per streamed delta of a 1 KB and a 50 KB Markdown
// answer (12-character deltas, 4 arriving per frame), and the cost of opening a stored
// conversation of 500 items: the time to its second frame, the time until the list stops
// changing, and the main-thread time spent meanwhile.
//
//   npm --prefix frontend run build:e2e && node bench/chat_render.mjs [label=harness-dir ...]
//
// With harness folders given (say a build of the code before a change, copied aside), each is
// measured in turn in the same run; without, the current harness build alone.
import { inEachChatHarness } from './chat_harness.mjs';

await inEachChatHarness(async ({ label, page, cdp }) => {
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;

  for (const bytes of [1_000, 50_000]) {
    const before = await busy();
    const { deltas } = await page.evaluate((b) => window.harnessChat.stream(b, 12, 4), bytes);
    const ms = ((await busy()) - before) * 1000;
    console.log(`${label}: ${bytes / 1000} KB answer: ${deltas} deltas, ${(ms / deltas).toFixed(3)} ms main thread per delta`);
  }
  const runs = [];
  for (let i = 0; i < 3; i += 1) {
    const before = await busy();
    const times = await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      let changedAt = 0;
      const watch = new MutationObserver(() => {
        changedAt = performance.now();
      });
      watch.observe(document.body, { subtree: true, childList: true, characterData: true });
      const start = performance.now();
      const drawn = await window.harnessChat.open(500);
      // Settled: three frames in a row without a change to the page.
      for (let quiet = 0; quiet < 3; quiet += 1) {
        const seen = changedAt;
        await frame();
        if (changedAt !== seen) quiet = -1;
      }
      watch.disconnect();
      return { drawn, settled: Math.max(drawn, changedAt - start) };
    });
    runs.push({ ...times, busy: ((await busy()) - before) * 1000 });
  }
  const list = (key) => runs.map((r) => r[key].toFixed(0)).join(' / ');
  console.log(`${label}: open 500 items: second frame ${list('drawn')} ms, settled ${list('settled')} ms, main thread ${list('busy')} ms`);
});
