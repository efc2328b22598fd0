import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { inPage, processesOf, startProgram, until } from './harness.mjs';

const launcher = new URL('../fakes/bin/orbeline', import.meta.url).pathname;

const gone = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return true;
  }
};

describe('the local agent server', () => {
  let work;
  before(() => {
    work = mkdtempSync(join(tmpdir(), 'orbeline-agent-'));
    writeFileSync(join(work, 'scenario.json'), JSON.stringify({ grandchild: true }));
  });
  after(() => rmSync(work, { recursive: true, force: true }));

  const start = (name) =>
    startProgram({
      env: {
        ORBELINE_BIN: launcher,
        FAKE_AGENT_SCENARIO: join(work, 'scenario.json'),
        FAKE_AGENT_RECORD: join(work, `${name}.json`),
      },
    });
  const invoke = (program, command) =>
    inPage(program.session, 'return await window.__ORBELINE_BRIDGE__.invoke(a[0]);', command);
  const record = (name) => JSON.parse(readFileSync(join(work, `${name}.json`), 'utf8'));

  test('the page talks to the started server; closing the window ends it and its group', async () => {
    const program = await start('closed');
    try {
      const started = await invoke(program, 'start_app_server');
      assert.equal(started.ok, true, started.e);
      assert.match(started.v.url, /^ws:\/\/127\.0\.0\.1:\d+$/);
      assert.equal(started.v.note, `started on ${started.v.url}`);

      const turn = await inPage(
        program.session,
        `const ws = new WebSocket(a[0]);
         await new Promise((res, rej) => { ws.onopen = res; ws.onerror = () => rej(new Error('no socket')); });
         const seen = [];
         let nextId = 0;
         const waiting = new Map();
         let turnDone;
         const completed = new Promise((res) => (turnDone = res));
         ws.onmessage = (ev) => {
           const m = JSON.parse(ev.data);
           if (m.id !== undefined) return waiting.get(m.id)(m.result);
           seen.push(m.method);
           if (m.method === 'turn/completed') turnDone();
         };
         const call = (method, params) => new Promise((res) => {
           waiting.set(++nextId, res);
           ws.send(JSON.stringify({ id: nextId, method, params }));
         });
         await call('initialize', { clientInfo: { name: 'orbeline_gui', title: 'Orbeline Desktop', version: '0.0.1' }, capabilities: { experimentalApi: true } });
         ws.send(JSON.stringify({ method: 'initialized', params: {} }));
         const thread = await call('thread/start', {});
         await call('turn/start', { threadId: thread.thread.id, input: [{ type: 'text', text: 'hello' }], language: 'en' });
         await completed;
         ws.close();
         return seen;`,
        started.v.url,
      );
      assert.deepEqual(turn, {
        ok: true,
        v: ['turn/started', 'item/started', 'item/completed', 'item/started', 'item/agentMessage/delta', 'item/completed', 'turn/completed'],
      });

      const { pid, grandchildPid } = record('closed');
      const [gui] = processesOf(program.home, 'orbeline-gui');
      await program.session.close(); // the only window: the program ends
      await until(() => gone(gui) && gone(pid) && gone(grandchildPid));
    } finally {
      await program.stop();
    }
  });

  // SIGTERM is answered by the program's own shutdown; SIGKILL leaves only the death signal.
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    test(`a program ended with ${signal} leaves no agent server and no tool server behind`, async () => {
      const program = await start(signal);
      try {
        const started = await invoke(program, 'start_app_server');
        assert.equal(started.ok, true, started.e);
        const { pid, grandchildPid } = record(signal);
        const guis = processesOf(program.home, 'orbeline-gui');
        assert.ok(guis.length > 0);
        for (const gui of guis) process.kill(gui, signal);
        await until(() => guis.every(gone) && gone(pid) && gone(grandchildPid));
      } finally {
        await program.stop();
      }
    });
  }
});
