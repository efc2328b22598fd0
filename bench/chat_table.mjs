#!/usr/bin/env node
// A large Markdown table streamed into the chat in Chromium: 2,000 rows (about 78 kB), first in 80
// deltas, one a frame, then row by row (2,000 deltas, one a frame), then whole in one delta (as a
// stored conversation or an answer in one piece is drawn). Reports the page's long tasks
// (over 50 ms) while it streams and completes: their count, how many passed 200 ms, their total
// time and the longest, and the rows drawn at the end; then, from a trace of the page's main thread,
// the processor time of its longest tasks (on a loaded machine a task's wall time is mostly waiting
// for a core, its processor time is the work it does).
//
//   npm --prefix frontend run build:e2e && node bench/chat_table.mjs [label=harness-dir ...]
//
// With harness folders given (a build of the code before a change, copied aside), each is measured
// in turn in the same run; without, the current harness build alone. TABLE_CASES=80 (or =row)
// measures one case alone (=whole: the table given whole).
import { inEachChatHarness } from './chat_harness.mjs';

const ROWS = 2_000;
const PASSES = 2;
const CASES = [['80 deltas', 80], ['row by row', ROWS], ['whole', 1]].filter(([name, chunks]) => {
  const only = process.env.TABLE_CASES;
  return !only || (only === 'row' ? chunks === ROWS : String(chunks) === only || name === only);
});
const header = ['Here are the fills of the quarter:', '', '| # | Pair | Side | Price | Size |', '|---:|---|---|---:|---:|'];
const rows = Array.from({ length: ROWS }, (_, i) => `| ${i + 1} | BTC | ${i % 2 ? 'sell' : 'buy'} | 64,${String(i % 1000).padStart(3, '0')}.5 | 0.${i % 90} |`);
const table = header.concat(rows).join('\n');

/** The page's main thread in a trace: the renderer's main thread that ran the most. */
function mainThreadTasks(events) {
  const mains = events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const tasksOf = (m) => events.filter((e) => e.pid === m.pid && e.tid === m.tid && e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask');
  const busy = (tasks) => tasks.reduce((sum, t) => sum + t.dur, 0);
  return mains.map(tasksOf).sort((a, b) => busy(b) - busy(a))[0] ?? [];
}

async function traced(cdp, run) {
  const events = [];
  const collect = (data) => events.push(...data.value);
  cdp.on('Tracing.dataCollected', collect);
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: 'toplevel', transferMode: 'ReportEvents' });
  const result = await run();
  await cdp.send('Tracing.end');
  await complete;
  cdp.off('Tracing.dataCollected', collect);
  return { result, tasks: mainThreadTasks(events) };
}

await inEachChatHarness(async ({ label, page, cdp }) => {
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  for (const [name, chunks] of CASES) {
    for (let pass = 0; pass < PASSES; pass += 1) {
      const start = await metrics();
      const { result, tasks } = await traced(cdp, () => page.evaluate(async ([text, count]) => {
        const long = [];
        const observer = new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) long.push(entry.duration);
        });
        observer.observe({ type: 'longtask' });
        await window.harnessChat.streamText(text, count);
        await new Promise((go) => setTimeout(go, 0));
        // Groups of a table given whole are drawn a task each after its first rows.
        while (document.querySelector('[data-rows-pending]')) await new Promise((go) => setTimeout(go, 10));
        for (const entry of observer.takeRecords()) long.push(entry.duration);
        observer.disconnect();
        const drawn = document.querySelectorAll('[data-agent-row] tbody tr').length;
        return {
          count: long.length, over200: long.filter((d) => d > 200).length, total: long.reduce((a, b) => a + b, 0),
          longest: Math.max(0, ...long), rows: drawn,
        };
      }, [table, chunks]));
      const cpu = tasks.map((t) => (t.tdur ?? 0) / 1000).sort((a, b) => b - a);
      console.log(`${label}: ${ROWS} rows (${(table.length / 1000).toFixed(0)} kB) ${name}: ${result.count} long tasks, ${result.over200} over 200 ms, `
        + `total ${result.total.toFixed(0)} ms, longest ${result.longest.toFixed(0)} ms, ${result.rows} rows drawn`);
      const end = await metrics();
      const spent = (key) => ((end[key] - start[key]) * 1000).toFixed(0);
      console.log(`${label}:   processor time of the longest tasks ${cpu.slice(0, 3).map((ms) => ms.toFixed(0)).join(', ')} ms, `
        + `${cpu.filter((ms) => ms > 50).length} tasks over 50 ms of it; script ${spent('ScriptDuration')} ms, layout ${spent('LayoutDuration')} ms, style ${spent('RecalcStyleDuration')} ms`);
    }
  }
});
