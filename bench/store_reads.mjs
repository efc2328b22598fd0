// Short state.db reads of the page beside another process that writes state.db in a loop (takes the
// write lock for 200 ms, leaves it for 50 ms: tests/desktop/state_writers.mjs's loop), in the real
// program: each round queues 30 writes of agent rules, then `list_all_memories` limit 50 and
// `broker_recent_fills` limit 50, and times each read in the page from its call to its answer.
// state.db holds 44,000 memories. No long list is in flight (the desktop test sends one first).
// usage: node bench/store_reads.mjs <orbeline-gui> [rounds]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inPage, startProgram, until } from '../tests/desktop/harness.mjs';
import { fillMemories, foreignWriter } from '../tests/desktop/state_writers.mjs';

const binary = process.argv[2] ?? process.env.ORBELINE_GUI;
const rounds = Number(process.argv[3] ?? 5);
const WRITES = 30;
const MEMORIES = 44000;

const ROUND = `
  const bridge = window.__ORBELINE_BRIDGE__;
  const writes = [];
  for (let i = 0; i < a[1]; i += 1) writes.push(bridge.invoke('save_agent_rules', { scopeKey: a[0] + '-' + i, rules: 'rule ' + i }).then(() => true, () => false));
  let landed = 0;
  for (const w of writes) w.then(() => { landed += 1; });
  const timed = async (name, args) => {
    const sent = performance.now();
    const rows = await bridge.invoke(name, args);
    return { name, rows: rows.length, ms: performance.now() - sent, landed };
  };
  const reads = await Promise.all([timed('list_all_memories', { limit: 50 }), timed('broker_recent_fills', { limit: 50 })]);
  const ok = (await Promise.all(writes)).filter(Boolean).length;
  return { reads, ok };
`;

const program = await startProgram({ binary });
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
try {
  await until(async () => (await inPage(program.session, "return await window.__ORBELINE_BRIDGE__.invoke('list_all_memories', {});")).ok);
  const db = join(program.home, '.orbeline', 'state.db');
  await fillMemories(db, MEMORIES);
  const writer = foreignWriter(db, 'loop');
  await writer.ready;
  console.log(`${binary}: ${rounds} rounds, load ${load()}`);
  const times = {};
  try {
    for (let round = 0; round < rounds; round += 1) {
      const r = await inPage(program.session, ROUND, `r${round}`, WRITES);
      if (!r.ok) throw new Error(r.e);
      for (const read of r.v.reads) {
        (times[read.name] ??= []).push(read.ms);
        console.log(`round ${round + 1}: ${read.name} ${read.ms.toFixed(0)} ms (${read.rows} rows, ${read.landed} of ${WRITES} writes landed then)`);
      }
      console.log(`round ${round + 1}: ${r.v.ok} of ${WRITES} writes succeeded`);
    }
  } finally {
    await writer.stop();
  }
  for (const [name, ms] of Object.entries(times)) {
    const sorted = [...ms].sort((x, y) => x - y);
    console.log(`${name}: longest ${sorted.at(-1).toFixed(0)} ms, median ${sorted[Math.floor((sorted.length - 1) / 2)].toFixed(0)} ms; load ${load()}`);
  }
} finally {
  await program.stop();
}
