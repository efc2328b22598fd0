// Another program writes state.db (as the agent's tool servers do) while the page queues store work:
// the window's loop never waits on the file, so the page is never taken for hung and ended, every
// write lands or says why not, a bridge call made meanwhile is answered before the store writes, and
// reads of other tables answer while the writes wait for the lock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { inPage, sql, startProgram, until } from './harness.mjs';
import { fillMemories, foreignWriter } from './state_writers.mjs';

const MEMORIES = 44000;
// However many rows a call asks for, the shell answers one page of them.
const MEMORY_PAGE = 1000;
const WRITES = 30;

// Queues the writes and the long read without waiting, then two short reads of other tables than the
// writes', then makes one more bridge call; answers how many of the queued writes had settled when
// that call was answered, and how long it took. The short reads' outcomes, with how many writes had
// settled when each answered, come into window.__storeStallState.reads.
const QUEUE = `
  const bridge = window.__ORBELINE_BRIDGE__;
  const round = a[0];
  const state = { settled: 0, writes: 0, reads: {} };
  window.__storeStallState = state;
  const settle = (p, write) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })).finally(() => {
    state.settled += 1;
    if (write) state.writes += 1;
  });
  const calls = [];
  for (let i = 0; i < a[1]; i += 1) calls.push(settle(bridge.invoke('save_agent_rules', { scopeKey: round + '-' + i, rules: 'rule ' + i }), true));
  calls.push(settle(bridge.invoke('list_all_memories', { limit: a[2] })).then((r) => (r.ok ? { ok: true, v: r.v.length } : r)));
  for (const [name, args] of [['list_all_memories', { limit: 50 }], ['broker_recent_fills', { limit: 50 }]]) {
    const sent = performance.now();
    bridge.invoke(name, args).then(
      (v) => { state.reads[name] = { ok: true, rows: v.length, ms: performance.now() - sent, writes: state.writes }; },
      (e) => { state.reads[name] = { ok: false, e: String(e) }; },
    );
  }
  window.__storeStall = null;
  Promise.all(calls).then((all) => { window.__storeStall = all; });
  const started = performance.now();
  await bridge.invoke('trading_config', {});
  return { ms: performance.now() - started, settled: state.writes };
`;

// The two short reads' outcomes, once both answered.
const shortReads = (session) =>
  until(async () => {
    const reads = await session.executeScript('return window.__storeStallState.reads;');
    return Object.keys(reads).length === 2 ? reads : null;
  }, 120000);

// The queued calls' outcomes once all have settled (a write may wait out its whole busy timeout). A
// page ended and reloaded meanwhile has lost them: that is said at once, with the program's output.
const results = async (session, program) => {
  try {
    const r = await until(
      () => session.executeScript('return window.__sameDocument === true ? window.__storeStall : "page reloaded";'),
      600000,
    );
    assert.notEqual(r, 'page reloaded', 'the page was ended and reloaded while the store calls waited');
    return r;
  } catch (e) {
    const settled = await session.executeScript('return window.__storeStallState;').catch((e2) => String(e2));
    console.error(`settled: ${JSON.stringify(settled)}\nprogram output:\n${program.stderr().slice(-6000)}`);
    throw e;
  }
};

test('a foreign writer on state.db never stalls the window nor ends its page', async (t) => {
  // The program's hang watchdog on, with a limit the page's own start keeps within on a machine
  // loaded 60 and more (it took longer than ten seconds there), and far below the minute and more
  // that 30 writes behind a held lock used to hold the window's loop.
  const program = await startProgram({ env: { ORBELINE_HANG_AFTER_S: '30' } });
  try {
    const db = join(program.home, '.orbeline', 'state.db');
    await until(() => existsSync(db));
    await until(async () => (await inPage(program.session, "return await window.__ORBELINE_BRIDGE__.invoke('list_all_memories', {});")).ok);
    await fillMemories(db, MEMORIES);
    await program.session.executeScript('window.__sameDocument = true;');

    // The lock held throughout: the call made meanwhile is answered while every store call waits.
    const holder = foreignWriter(db, 'hold');
    await holder.ready;
    const held = await inPage(program.session, QUEUE, 'held', WRITES, MEMORIES);
    assert.ok(held.ok, held.e);
    t.diagnostic(`bridge call under a held lock: ${held.v.ms.toFixed(1)} ms`);
    assert.equal(held.v.settled, 0, 'the bridge call was answered before any store write');
    // Reads of other tables than the waiting writes' answer while the lock is still held.
    const heldReads = await shortReads(program.session);
    for (const [name, r] of Object.entries(heldReads)) {
      assert.ok(r.ok, `${name}: ${r.e}`);
      assert.equal(r.writes, 0, `${name} answered before any write could land`);
      t.diagnostic(`${name} under a held lock: ${r.ms.toFixed(1)} ms`);
    }
    assert.equal(heldReads.list_all_memories.rows, 50);
    await holder.stop();
    const afterHold = await results(program.session, program);
    assert.deepEqual(afterHold.slice(0, WRITES).filter((r) => !r.ok), []);
    assert.deepEqual(afterHold[WRITES], { ok: true, v: MEMORY_PAGE });

    // A writer taking the lock again and again: each write lands or fails with the reason.
    const looper = foreignWriter(db, 'loop');
    await looper.ready;
    const busy = await inPage(program.session, QUEUE, 'busy', WRITES, MEMORIES);
    assert.ok(busy.ok, busy.e);
    t.diagnostic(`bridge call beside a looping writer: ${busy.v.ms.toFixed(1)} ms`);
    for (const [name, r] of Object.entries(await shortReads(program.session))) {
      assert.ok(r.ok, `${name}: ${r.e}`);
      t.diagnostic(`${name} beside a looping writer: ${r.ms.toFixed(1)} ms`);
    }
    const underLoop = await results(program.session, program);
    await looper.stop();
    for (const r of underLoop.slice(0, WRITES)) {
      if (!r.ok) assert.match(r.e, /database is locked/);
    }
    t.diagnostic(`writes refused beside the looping writer: ${underLoop.slice(0, WRITES).filter((r) => !r.ok).length}`);
    assert.deepEqual(underLoop[WRITES], { ok: true, v: MEMORY_PAGE });

    // Every write that answered success is in the file, read back through the page and by another
    // process.
    const answered = [
      ...afterHold.slice(0, WRITES).map((r, i) => (r.ok ? `held-${i}` : null)),
      ...underLoop.slice(0, WRITES).map((r, i) => (r.ok ? `busy-${i}` : null)),
    ].filter(Boolean).sort();
    const stored = await inPage(program.session, "return await window.__ORBELINE_BRIDGE__.invoke('list_all_agent_rules', {});");
    assert.ok(stored.ok, stored.e);
    assert.deepEqual(stored.v.map((r) => r.scope_key).sort(), answered);
    assert.deepEqual(sql(db, 'SELECT scope_key FROM agent_rules').map(([k]) => k).sort(), answered);

    // The same page throughout: never ended, never reloaded.
    assert.equal(await program.session.executeScript('return window.__sameDocument === true;'), true);
    assert.doesNotMatch(program.stderr(), /\[webview\] process failed/);
  } finally {
    await program.stop();
  }
});
