#!/usr/bin/env node
// A large Markdown table streamed into the chat in Chromium: 2,000 rows (about 74 kB) in 80 deltas,
// one a frame. Reports the page's long tasks (over 50 ms) while it streams and completes: their
// count, their total time and the longest, and the rows drawn at the end.
//
//   npm --prefix frontend run build:e2e && node bench/chat_table.mjs [label=harness-dir ...]
//
// With harness folders given (a build of the code before a change, copied aside), each is measured
// in turn in the same run; without, the current harness build alone.
import { inEachChatHarness } from './chat_harness.mjs';

const ROWS = 2_000;
const CHUNKS = 80;
const table = ['Here are the fills of the quarter:', '', '| # | Pair | Side | Price | Size |', '|---:|---|---|---:|---:|']
  .concat(Array.from({ length: ROWS }, (_, i) => `| ${i + 1} | BTC | ${i % 2 ? 'sell' : 'buy'} | 64,${String(i % 1000).padStart(3, '0')}.5 | 0.${i % 90} |`))
  .join('\n');

await inEachChatHarness(async ({ label, page, cdp }) => {
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  for (let run = 0; run < 2; run += 1) {
    const start = await metrics();
    const result = await page.evaluate(async ([text, chunks]) => {
      const tasks = [];
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) tasks.push(entry.duration);
      });
      observer.observe({ type: 'longtask' });
      await window.harnessChat.streamText(text, chunks);
      await new Promise((go) => setTimeout(go, 0));
      for (const entry of observer.takeRecords()) tasks.push(entry.duration);
      observer.disconnect();
      const rows = document.querySelectorAll('[data-agent-row] tbody tr').length;
      return { count: tasks.length, total: tasks.reduce((a, b) => a + b, 0), longest: Math.max(0, ...tasks), rows };
    }, [table, CHUNKS]);
    console.log(`${label}: ${ROWS} rows (${(table.length / 1000).toFixed(0)} kB) in ${CHUNKS} deltas: ${result.count} long tasks, `
      + `total ${result.total.toFixed(0)} ms, longest ${result.longest.toFixed(0)} ms, ${result.rows} rows drawn`);
    const end = await metrics();
    const spent = (name) => ((end[name] - start[name]) * 1000).toFixed(0);
    console.log(`${label}:   script ${spent('ScriptDuration')} ms, layout ${spent('LayoutDuration')} ms, style ${spent('RecalcStyleDuration')} ms`);
  }
});
