// CPU the web process (and the program itself) spends over 10 s of idle on each first-run screen
// (language chooser, sign-in screen, offline gate) and on the signed-in workstation, each once the
// page's main thread has been quiet for a second. usage: node bench/idle_cpu.mjs <orbeline-gui> [seconds]
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeBackend } from '../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../tests/fakes/markets.mjs';
import { inPage, sleep, startProgram, until } from '../tests/desktop/harness.mjs';

process.env.ORBELINE_GUI = process.argv[2] ?? process.env.ORBELINE_GUI;
const seconds = Number(process.argv[3] ?? 10);
const TICKS = 100; // USER_HZ on Linux

// Our own processes started with this home: the program and its web and network processes.
function processesOf(home) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (!env.includes(`HOME=${home}`)) continue;
      found.push({ pid, comm: readFileSync(`/proc/${pid}/comm`, 'utf8').trim() });
    } catch {
      // gone, or not ours
    }
  }
  return found;
}

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

const quiet = `for (;;) {
  let longest = 0;
  let last = performance.now();
  const end = last + 1000;
  while (performance.now() < end) {
    await new Promise((r) => setTimeout(r, 0));
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }
  if (longest < 50) return true;
}`;

async function measure(program, label) {
  const settled = await inPage(program.session, quiet);
  if (!settled.ok) throw new Error(settled.e);
  const watched = processesOf(program.home).filter((p) => p.comm.startsWith('WebKitWebProces') || p.comm === 'orbeline-gui');
  const before = watched.map((p) => cpuTicks(p.pid));
  const t0 = process.hrtime.bigint();
  // Idle is the measurement itself: nothing is driven meanwhile.
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  const parts = watched.map((p, i) => `${p.comm === 'orbeline-gui' ? 'program' : 'web process'} ${((cpuTicks(p.pid) - before[i]) / TICKS / elapsed).toFixed(3)}`);
  console.log(`${label}: cores over ${seconds} s idle: ${parts.join(', ')}`);
}

const shown = (program, testid) =>
  until(async () => {
    const r = await inPage(program.session, `return document.querySelector(a[0]) !== null;`, testid);
    return r.ok && r.v;
  });

const backend = await startFakeBackend();
const venues = await startFakeMarkets();
const env = { VORN_API_BASE: backend.url, ORBELINE_PUBLIC_HOSTS_BASE: `${venues.url}/` };
const choose = (program) =>
  inPage(program.session, `document.querySelector('[data-testid="language-chooser"] [role="dialog"] > button')?.click();`);
let program;
const homes = [];
try {
  // A first start: the chooser, then the sign-in screen, then the offline gate.
  homes.push(mkdtempSync(join(tmpdir(), 'orbeline-idle-')));
  program = await startProgram({ home: homes[0], env });
  await shown(program, '[data-testid="language-chooser"]');
  await measure(program, 'language chooser');
  await choose(program);
  await shown(program, '[data-testid="sign-in-screen"]');
  await measure(program, 'sign-in screen');
  await fetch(`${venues.url}/__fake/doh`, { method: 'POST', body: JSON.stringify({ status: 503 }) });
  await shown(program, '[data-testid="gate-offline"]');
  await measure(program, 'offline gate');
  await program.stop();
  await fetch(`${venues.url}/__fake/doh`, { method: 'POST', body: JSON.stringify({ status: 200 }) });

  // A signed-in user: the workstation.
  homes.push(mkdtempSync(join(tmpdir(), 'orbeline-idle-')));
  mkdirSync(join(homes[1], '.orbeline'), { recursive: true });
  writeFileSync(
    join(homes[1], '.orbeline', 'session.json'),
    JSON.stringify({
      access_token: 'bench-token',
      id_token: 'h.e30.s',
      refresh_token: null,
      expires_at_unix: Math.floor(Date.now() / 1000) + 3600,
      email: 'bench@example.com',
    }),
  );
  program = await startProgram({ home: homes[1], env });
  await shown(program, '[data-testid="language-chooser"]');
  await choose(program);
  await shown(program, 'header');
  await until(async () => {
    const r = await inPage(program.session, `return document.querySelector('.layer-gate') === null;`);
    return r.ok && r.v;
  });
  await measure(program, 'workstation');
} finally {
  await program?.stop();
  await backend.close();
  await venues.close();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
}
