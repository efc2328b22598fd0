// Large store calls in the real program: 20,000 memories synced (`sync_memories_to_local`) and
// 44,000 listed (`list_all_memories`), each sent as one message or in the page's pieces (batches of
// the sync, pages of the list, as frontend/src/core/bridge/agent.ts sends them). The one call of the
// list asks for all 44,000 at once: a shell that answers at most a page gives 1,000 (the count says
// which). For every call:
//   loop   the window's main loop held longest: the program's main thread traced with
//          `strace -ttt -T -e trace=poll,ppoll`, the longest time between the end of one poll and
//          the start of the next (time the loop spent dispatching instead of waiting);
//   page   the page's thread held longest: a 10 ms interval timer in the page, its longest lateness;
//   call   the whole call, in the page, from the first message to the last answer.
// The memories to sync are built in the page before the clocks start (they would come from the cloud).
// usage: node bench/bridge_bulk.mjs <orbeline-gui> [runs] [cases, comma-separated]
//   cases: sync-one, sync-batched, list-one, list-paged (default all; a build without list pages
//   answers list-paged with its first page again and again, so leave it out there)
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { inPage, processesOf, startProgram, until } from '../tests/desktop/harness.mjs';

const binary = process.argv[2] ?? process.env.ORBELINE_GUI;
const runs = Number(process.argv[3] ?? 3);
const cases = (process.argv[4] ?? 'sync-one,sync-batched,list-one,list-paged').split(',');
const LISTED = 44000;
const SYNCED = 20000;
// As the page sends them (frontend/src/core/bridge/agent.ts).
const SYNC_BATCH = 500;
const LIST_PAGE = 1000;

function fillMemories(db) {
  const script = `
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], timeout=30)
c.executemany("INSERT INTO memories (category, content, created_at_ms, exchange) VALUES ('insight', ?, ?, 'binance')",
              (("Prefers limit orders on BTC and ETH during the Asian session; keeps leverage under 3x. Note %d" % i,
                1700000000000 + i) for i in range(int(sys.argv[2]))))
c.commit()
`;
  const r = spawnSync('python3', ['-c', script, db, String(LISTED)], { stdio: 'inherit' });
  if (r.status !== 0) throw new Error('could not fill state.db');
}

// Traces the main thread's polls until stopped; then the longest gap between two polls, in ms.
async function traceLoop(pid) {
  const out = join(tmpdir(), `orbeline-loop-${pid}-${Date.now()}.trace`);
  const tracer = spawn('strace', ['-ttt', '-T', '-e', 'trace=poll,ppoll', '-p', String(pid), '-o', out], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  tracer.stderr.on('data', (d) => (err += d));
  const ended = new Promise((resolve) => tracer.once('exit', resolve));
  await until(() => /attached/.test(err) || tracer.exitCode !== null, 20000);
  if (tracer.exitCode !== null) throw new Error(`strace: ${err}`);
  return async () => {
    tracer.kill('SIGINT');
    await ended;
    let longest = 0;
    let lastEnd = null;
    for (const line of readFileSync(out, 'utf8').split('\n')) {
      const m = /^(\d+\.\d+) .*<(\d+\.\d+)>$/.exec(line);
      if (!m) continue;
      const start = Number(m[1]);
      if (lastEnd !== null) longest = Math.max(longest, start - lastEnd);
      lastEnd = start + Number(m[2]);
    }
    rmSync(out, { force: true });
    return longest * 1000;
  };
}

// Runs in the page: the call of one case, timed, with the page's longest task meanwhile.
const RUN_CASE = `
  const [name, synced, listed, batch, page, base] = a;
  const bridge = window.__ORBELINE_BRIDGE__;
  const memories = [];
  if (name.startsWith('sync')) {
    for (let i = 0; i < synced; i += 1) {
      memories.push({ id: 5000000 + base + i, content: 'Synced from the cloud; keeps leverage under 3x. Note ' + i,
                      category: 'insight', created_at_ms: 1800000000000 + i, exchange: 'binance', account_id: null });
    }
  }
  let longest = 0;
  // When the longest lateness ended, from the call's start (negative: before the call).
  let at = 0;
  let started = null;
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    if (now - last - 10 > longest) {
      longest = now - last - 10;
      at = now - (started ?? now + 50);
    }
    last = now;
  }, 10);
  await new Promise((r) => setTimeout(r, 50));
  started = performance.now();
  let count = 0;
  if (name === 'sync-one') {
    count = await bridge.invoke('sync_memories_to_local', { memories });
  } else if (name === 'sync-batched') {
    for (let i = 0; i < memories.length; i += batch) count += await bridge.invoke('sync_memories_to_local', { memories: memories.slice(i, i + batch) });
  } else if (name === 'list-one') {
    count = (await bridge.invoke('list_all_memories', { limit: listed })).length;
  } else {
    // As listMemories reads a limit of 'listed': pages until that many (the syncs above add rows).
    let after = null;
    while (count < listed) {
      const size = Math.min(page, listed - count);
      const rows = await bridge.invoke('list_all_memories', { limit: size, after });
      count += rows.length;
      if (rows.length < size) break;
      after = { created_at_ms: rows[rows.length - 1].created_at_ms, id: rows[rows.length - 1].id };
    }
  }
  const call = performance.now() - started;
  await new Promise((r) => setTimeout(r, 50));
  clearInterval(timer);
  return { count, call, page: longest, at };
`;

// Waits (at most 20 s) until the page has run 2 s without its timer late by more than 20 ms, so the
// page's own start-up (its bundle, first screen) is not counted against the first call.
const SETTLE = `
  const started = performance.now();
  let longest = 0;
  let quietSince = started;
  let last = started;
  await new Promise((done) => {
    const timer = setInterval(() => {
      const now = performance.now();
      const late = now - last - 10;
      last = now;
      if (late > 20) quietSince = now;
      longest = Math.max(longest, late);
      if (now - quietSince >= 2000 || now - started > 20000) {
        clearInterval(timer);
        done();
      }
    }, 10);
  });
  return { longest, pageAge: performance.now(), settled: last - quietSince >= 2000 };
`;

const program = await startProgram({ binary });
try {
  await until(async () => (await inPage(program.session, "return await window.__ORBELINE_BRIDGE__.invoke('list_all_memories', {});")).ok);
  fillMemories(join(program.home, '.orbeline', 'state.db'));
  const [pid] = processesOf(program.home, binary);
  const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  const settle = await inPage(program.session, SETTLE);
  if (!settle.ok) throw new Error(`settling: ${settle.e}`);
  console.log(`${binary}: ${runs} runs a case, load ${load()}; the page ${settle.v.settled ? 'settled' : 'did not settle'} `
    + `${(settle.v.pageAge / 1000).toFixed(1)} s after it loaded (its timer late by ${settle.v.longest.toFixed(0)} ms at most meanwhile)`);
  const results = Object.fromEntries(cases.map((c) => [c, []]));
  for (let round = 0; round < runs; round += 1) {
    for (const [index, name] of cases.entries()) {
      const stop = await traceLoop(pid);
      const base = (round * cases.length + index) * SYNCED;
      const r = await inPage(program.session, RUN_CASE, name, SYNCED, LISTED, SYNC_BATCH, LIST_PAGE, base);
      const loop = await stop();
      if (!r.ok) throw new Error(`${name}: ${r.e}`);
      const want = name.startsWith('sync') ? [SYNCED] : name === 'list-one' ? [LISTED, LIST_PAGE] : [LISTED];
      if (!want.includes(r.v.count)) throw new Error(`${name}: ${r.v.count} memories, not ${want.join(' or ')}`);
      results[name].push({ loop, page: r.v.page, call: r.v.call });
      console.log(`${name} run ${round + 1}: ${r.v.count} memories, loop ${loop.toFixed(0)} ms, page ${r.v.page.toFixed(0)} ms (ending ${r.v.at.toFixed(0)} ms into the call), call ${r.v.call.toFixed(0)} ms`);
    }
  }
  const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor((xs.length - 1) / 2)];
  for (const [name, rs] of Object.entries(results)) {
    const f = (k) => `${Math.max(...rs.map((r) => r[k])).toFixed(0)} (median ${median(rs.map((r) => r[k])).toFixed(0)})`;
    console.log(`${name}: longest loop stall ${f('loop')} ms, longest page task ${f('page')} ms, call ${f('call')} ms; load ${load()}`);
  }
} finally {
  await program.stop();
}
