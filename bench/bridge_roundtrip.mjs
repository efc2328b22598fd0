// Round trip of a command through the real bridge (page -> shell -> page), and time to first byte
// of the page document from the app scheme. It starts once start-up has settled: a signed-in user
// (seeded session, language chosen), the online probe answered by the venues' fake, the screen in
// front named in the output, the sounds' warm-up over and the page's main thread quiet for a whole
// second.
// usage: node bench/bridge_roundtrip.mjs <orbeline-gui> [calls]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeBackend } from '../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../tests/fakes/markets.mjs';
import { inPage, startProgram, until } from '../tests/desktop/harness.mjs';
import { SETTLED } from './settle.mjs';

process.env.ORBELINE_GUI = process.argv[2] ?? process.env.ORBELINE_GUI;
const calls = Number(process.argv[3] ?? 1000);
const WARM_UP_DONE_MS = 6000; // page age by which the sounds' warm-up has run
// The task command goes all the way to a loopback backend: session, headers, HTTP, JSON.
const backend = await startFakeBackend({ scenario: [{ method: 'GET', path: '/bench/ping', body: { ok: true } }] });
const venues = await startFakeMarkets();
const home = mkdtempSync(join(tmpdir(), 'orbeline-bench-'));
// A signed-in user whose token is valid for an hour (the plain legacy file; the shell seals it on
// first load), so no renewal takes part.
mkdirSync(join(home, '.orbeline'), { recursive: true });
writeFileSync(
  join(home, '.orbeline', 'session.json'),
  JSON.stringify({
    access_token: 'bench-token',
    id_token: 'h.e30.s',
    refresh_token: null,
    expires_at_unix: Math.floor(Date.now() / 1000) + 3600,
    email: 'bench@example.com',
  }),
);
const SCREEN = `const shown = (id) => document.querySelector('[data-testid="' + id + '"]') !== null;
  const screen = shown('language-chooser') ? 'language chooser' : shown('gate-loading') ? 'loading'
    : shown('gate-offline') ? 'offline' : shown('sign-in-screen') ? 'sign-in screen'
    : document.querySelector('header') ? 'workstation' : 'none';`;
let program;
try {
  program = await startProgram({ home, env: { VORN_API_BASE: backend.url, ORBELINE_PUBLIC_HOSTS_BASE: `${venues.url}/` } });
  // The first start: the chooser's button confirms English.
  await until(async () => {
    const r = await inPage(
      program.session,
      `const b = document.querySelector('[data-testid="language-chooser"] [role="dialog"] > button');
       if (b) b.click();
       ${SCREEN} return screen === 'workstation';`,
    );
    return r.ok && r.v;
  });
  // Start-up's last deferred work, the sounds' warm-up, begins 2.5 s after the App mounts (4 s at the
  // latest where idle callbacks exist) and renders one sound per task, each too short for the quiet
  // second to see; calls timed among those tasks measured them, not the bridge.
  const settled = await inPage(
    program.session,
    `while (performance.now() < ${WARM_UP_DONE_MS}) await new Promise((r) => setTimeout(r, 100));
     return await ${SETTLED};`,
  );
  if (!settled.ok) throw new Error(settled.e);
  const shownNow = await inPage(program.session, `${SCREEN} return screen;`);
  console.log(`screen: ${shownNow.v}; settled after ${Math.round(settled.v)} ms of waiting`);
  const statsSource = `const bridge = window.__ORBELINE_BRIDGE__;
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
       };`;
  const r = await inPage(
    program.session,
    `${statsSource}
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
  // A run of its own: the page's script time limit is per call.
  const task = await inPage(
    program.session,
    `${statsSource}
     const first = await bridge.invoke('api_get', { path: '/bench/ping' });
     if (JSON.stringify(first) !== '{"ok":true}') throw new Error('api_get answered ' + JSON.stringify(first));
     return stats('api_get', { path: '/bench/ping' });`,
    calls,
  );
  if (!task.ok) throw new Error(task.e);
  const answered = backend.requests().filter((q) => q.path === '/bench/ping').length;
  if (answered !== calls + 1) throw new Error(`the backend saw ${answered} requests, not ${calls + 1}`);
  const ms = (x) => `${x.toFixed(3)} ms`;
  console.log(`calls: ${calls}`);
  for (const [label, x] of [
    ['main-thread command', r.v.mainThread],
    ['plugin command', r.v.plugin],
    ['task command api_get (loopback backend)', task.v],
  ])
    console.log(`${label}: mean ${ms(x.mean)}, median ${ms(x.median)}, p99 ${ms(x.p99)}`);
  console.log(`index.html first chunk, mean of 200 fetches: ${ms(r.v.ttfb)}`);
  // The yardstick: the bare window's script messages with reply, after its page is quiet as well.
  const bare = execFileSync(join(dirname(fileURLToPath(import.meta.url)), 'bare_window.sh'), { encoding: 'utf8' }).trim();
  process.stdout.write(
    execFileSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', bare, `--roundtrip=${calls}`], { encoding: 'utf8', timeout: 120_000 }),
  );
} finally {
  await program?.stop();
  await backend.close();
  await venues.close();
  rmSync(home, { recursive: true, force: true });
}
