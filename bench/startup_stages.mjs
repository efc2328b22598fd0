// Where the time of a first start goes, stage by stage, as the page itself saw it: the program is
// started as a user starts it (fresh home: the language chooser), and its first-frame hook
// (ORBELINE_EXIT_AFTER_LOAD with a condition that never holds) sends the page's own timings to the
// backend fake once the first frame with content is painted. Medians over the runs.
// usage: node bench/startup_stages.mjs <orbeline-gui> [runs] [other-program ...]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { startFakeBackend } from '../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../tests/fakes/markets.mjs';
import { until } from '../tests/desktop/harness.mjs';
import { startUndriven } from './undriven.mjs';

const programs = [process.argv[2], ...process.argv.slice(4)];
const runs = Number(process.argv[3] ?? 5);
const backend = await startFakeBackend({ scenario: [{ method: 'GET', path: '/bench/stages', body: { ok: true } }] });
const venues = await startFakeMarkets();

// Runs in the page from document start: the first change that gives the root content, then a frame
// and a zero timeout (as the program's own first-frame report), then the timings go out.
const hook = `(window.__benchStages ??= (document.getElementById('root')?.childElementCount ?? 0) > 0
  ? new Promise((painted) => {
      const commit = performance.now();
      requestAnimationFrame(() => setTimeout(() => painted(commit), 0));
    }).then((commit) => {
      const nav = performance.getEntriesByType('navigation')[0] ?? {};
      const d = {
        origin: performance.timeOrigin,
        documentRequested: nav.requestStart,
        documentReceived: nav.responseEnd,
        domContentLoaded: nav.domContentLoadedEventEnd,
        commit,
        painted: performance.now(),
      };
      return fetch('${backend.url}/bench/stages?d=' + encodeURIComponent(JSON.stringify(d)), { mode: 'no-cors' });
    })
  : undefined, false)`;

async function oneStart(binary) {
  const home = mkdtempSync(join(tmpdir(), 'orbeline-stages-'));
  const seen = backend.requests().length;
  const program = await startUndriven({
    binary,
    home,
    env: { VORN_API_BASE: backend.url, ORBELINE_PUBLIC_HOSTS_BASE: `${venues.url}/` },
    when: hook,
  });
  try {
    let found;
    await until(() => (found = backend.requests().slice(seen).find((q) => q.path === '/bench/stages')), 120000);
    const d = JSON.parse(found.query.d);
    return { ...d, started: d.origin - program.spawnedAt };
  } finally {
    await program.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const results = new Map(programs.map((p) => [p, []]));
try {
  for (let i = 0; i < runs; i++) for (const p of programs) results.get(p).push(await oneStart(p));
} finally {
  await backend.close();
  await venues.close();
}
const stages = [
  ["process start to the page's time origin (shell work, web process started)", (d) => d.started],
  ['page document requested and received', (d) => d.documentReceived],
  ['entry modules fetched and run (to DOMContentLoaded)', (d) => d.domContentLoaded - d.documentReceived],
  ['to the first commit with content', (d) => d.commit - d.domContentLoaded],
  ['to the first painted frame', (d) => d.painted - d.commit],
  ['process start to the first painted frame', (d) => d.started + d.painted],
];
console.log(`load average: ${(await import('node:fs')).readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
for (const p of programs) {
  const label = `${basename(dirname(p))}/${basename(p)}`;
  const all = results.get(p);
  console.log(`${label}: ${all.length} first starts`);
  for (const [name, pick] of stages) console.log(`  ${name}: median ${Math.round(median(all.map(pick)))} ms`);
}
