// Round trip of a command through the real bridge (page -> shell -> page), and time to first byte
// of the page document from the app scheme. usage: node bench/bridge_roundtrip.mjs <orbeline-gui> [calls]
import { inPage, startProgram } from '../tests/desktop/harness.mjs';

process.env.ORBELINE_GUI = process.argv[2] ?? process.env.ORBELINE_GUI;
const calls = Number(process.argv[3] ?? 1000);
const program = await startProgram();
try {
  const r = await inPage(
    program.session,
    `const bridge = window.__ORBELINE_BRIDGE__;
     const stats = async (command, args) => {
       // The page's clock is coarse (about 1 ms): per-call figures are quantised, the mean is not.
       const t = [];
       const start = performance.now();
       for (let i = 0; i < a[0]; i++) {
         const s = performance.now();
         await bridge.invoke(command, args).catch(() => {});
         t.push(performance.now() - s);
       }
       const mean = (performance.now() - start) / a[0];
       t.sort((x, y) => x - y);
       return { mean, median: t[Math.floor(t.length / 2)], p99: t[Math.floor(t.length * 0.99)] };
     };
     const ttfb = async () => {
       const n = 200;
       const start = performance.now();
       for (let i = 0; i < n; i++) {
         const res = await fetch('/index.html?' + i);
         await res.body.getReader().read();
       }
       return (performance.now() - start) / n;
     };
     return {
       mainThread: await stats('set_client_active', { active: true }),
       plugin: await stats('plugin:app|version', {}),
       ttfb: await ttfb(),
     };`,
    calls,
  );
  if (!r.ok) throw new Error(r.e);
  const ms = (x) => `${x.toFixed(3)} ms`;
  console.log(`calls: ${calls}`);
  for (const [label, x] of [['main-thread command', r.v.mainThread], ['plugin command', r.v.plugin]])
    console.log(`${label}: mean ${ms(x.mean)}, median ${ms(x.median)}, p99 ${ms(x.p99)}`);
  console.log(`index.html first chunk, mean of 200 fetches: ${ms(r.v.ttfb)}`);
} finally {
  await program.stop();
}
