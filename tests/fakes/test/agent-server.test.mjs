import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const launcher = fileURLToPath(new URL('../bin/orbeline', import.meta.url));
const dirs = [];
after(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

function start(scenario, extraArgs = [], { config = '', env = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'fake-agent-'));
  dirs.push(dir);
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify(scenario));
  writeFileSync(join(dir, 'token'), 'tok-123\n');
  writeFileSync(
    join(dir, 'config.toml'),
    `[model_providers.orbeline-gateway.auth]\ncommand = "cat"\nargs = ["${join(dir, 'token')}"]\ncwd = "${dir}"\n${config}`,
  );
  const child = spawn(launcher, ['app-server', '--listen', 'ws://127.0.0.1:0', ...extraArgs], {
    cwd: dir,
    env: { ...process.env, FAKE_AGENT_SCENARIO: join(dir, 'scenario.json'), FAKE_AGENT_RECORD: join(dir, 'record.json'), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true, // its own process group, as the shell starts it
  });
  let stderr = '';
  const lines = [];
  const waiters = [];
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    const parts = stderr.split('\n');
    stderr = parts.pop();
    lines.push(...parts);
    waiters.splice(0).forEach((w) => w());
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const lineCount = (n) =>
    new Promise((resolve) => {
      const check = () => (lines.length >= n ? resolve(lines) : waiters.push(check));
      check();
    });
  const record = () => JSON.parse(readFileSync(join(dir, 'record.json'), 'utf8'));
  return { child, dir, lines, lineCount, exited, record };
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe('fake agent server', () => {
  const announceCases = [
    { announce: undefined, count: 1, pattern: /^\x1b\[32mINFO\x1b\[0m listening on ws:\/\/127\.0\.0\.1:\d+, ready$/ },
    { announce: 'parens', count: 1, pattern: /^app-server ready \(ws:\/\/127\.0\.0\.1:\d+\)$/ },
    { announce: 'comma', count: 1, pattern: /^listening on ws:\/\/127\.0\.0\.1:\d+, accepting/ },
    { announce: 'twice', count: 2, pattern: /ws:\/\/127\.0\.0\.1:1$/ },
  ];
  for (const { announce, count, pattern } of announceCases) {
    it(`announces its address (${announce ?? 'coloured'})`, async (t) => {
      const fake = start({ announce });
      t.after(() => process.kill(-fake.child.pid, 'SIGKILL'));
      const lines = await fake.lineCount(count);
      assert.match(lines[count - 1], pattern);
    });
  }

  it('exits at once without a word when asked', async () => {
    const fake = start({ exitAtOnce: true });
    assert.deepEqual(await fake.exited, { code: 3, signal: null });
    assert.deepEqual(fake.lines, []);
  });

  it('prints a non-loopback address before the real one', async (t) => {
    const fake = start({ nonLoopbackFirst: true });
    t.after(() => process.kill(-fake.child.pid, 'SIGKILL'));
    const lines = await fake.lineCount(2);
    assert.match(lines[0], /ws:\/\/0\.0\.0\.0:/);
    assert.match(lines[1], /ws:\/\/127\.0\.0\.1:/);
  });

  it('records its start, reads the token through the configured command and plays a turn', async (t) => {
    const fake = start({}, ['-c', 'model="a\\"b"', '-c', 'model_provider="orbeline-gateway"']);
    t.after(() => process.kill(-fake.child.pid, 'SIGKILL'));
    const [line] = await fake.lineCount(1);
    const record = fake.record();
    assert.equal(record.token, 'tok-123');
    assert.deepEqual(record.config, { model: 'a"b', model_provider: 'orbeline-gateway' });
    assert.equal(record.cwd, fake.dir);
    assert.equal(record.pgid, fake.child.pid);

    const ws = new WebSocket(line.match(/ws:\/\/[^,\s]+/)[0]);
    const inbox = [];
    const pending = new Map();
    let id = 0;
    let onNote = () => {};
    ws.on('message', (data) => {
      const m = JSON.parse(data);
      if (m.id !== undefined) pending.get(m.id)(m);
      else {
        inbox.push(m);
        onNote();
      }
    });
    await new Promise((resolve) => ws.once('open', resolve));
    const call = (method, params) =>
      new Promise((resolve) => {
        pending.set(++id, resolve);
        ws.send(JSON.stringify({ id, method, params }));
      });
    assert.ok((await call('initialize', { clientInfo: { name: 'orbeline_gui' } })).result);
    ws.send(JSON.stringify({ method: 'initialized', params: {} }));
    const threadId = (await call('thread/start', {})).result.thread.id;
    const completed = new Promise((resolve) => {
      onNote = () => inbox.at(-1).method === 'turn/completed' && resolve();
    });
    await call('turn/start', { threadId, input: [{ type: 'text', text: 'hi' }] });
    await completed;
    assert.deepEqual(
      inbox.map((m) => m.method),
      ['turn/started', 'item/started', 'item/agentMessage/delta', 'item/completed', 'turn/completed'],
    );
    assert.equal(inbox[2].params.delta, 'echo: hi');
    const resumed = (await call('thread/resume', { threadId })).result.thread;
    assert.equal(resumed.turns.length, 1);
    assert.deepEqual((await call('ping')).result, {});
    assert.equal((await call('no/such')).error.code, -32601);
    ws.close();
  });

  it('starts the tool servers of config.toml with their environment and reports each', async (t) => {
    const vornMcp = fileURLToPath(new URL('../vorn-mcp/vorn-mcp', import.meta.url));
    const uv = fileURLToPath(new URL('../bin/uv', import.meta.url));
    const side = mkdtempSync(join(tmpdir(), 'fake-mcp-'));
    dirs.push(side);
    writeFileSync(join(side, 'scenario.json'), JSON.stringify({ fail: ['risk'] }));
    const config = `
[mcp_servers.app-control]
command = "${vornMcp}"
args = ["app-control"]
[mcp_servers.app-control.env]
ORBELINE_PROFILE = "/profiles/p1"
[mcp_servers.memory]
command = "${uv}"
args = ["run", "--project", "/src/mcp-servers/memory", "python", "-m", "vorn_memory"]
[mcp_servers.risk]
command = "${vornMcp}"
args = ["risk"]
[mcp_servers.missing]
command = "${join(side, 'no-such-program')}"
`;
    const fake = start({}, [], {
      config,
      env: {
        FAKE_MCP_RECORD: join(side, 'records'),
        FAKE_MCP_SCENARIO: join(side, 'scenario.json'),
        FAKE_UV_RECORD: join(side, 'uv.jsonl'),
      },
    });
    t.after(() => process.kill(-fake.child.pid, 'SIGKILL'));
    const [line] = await fake.lineCount(1);
    const ws = new WebSocket(line.match(/ws:\/\/[^,\s]+/)[0]);
    const reports = {};
    let count = 0;
    const allReported = new Promise((resolve) =>
      ws.on('message', (data) => {
        const m = JSON.parse(data);
        if (m.method !== 'mcpServer/startupStatus/updated') return;
        reports[m.params.name] = m.params.status;
        if (++count === 4) resolve();
      }),
    );
    await allReported;
    ws.close();
    assert.deepEqual(reports, { 'app-control': 'ready', memory: 'ready', risk: 'failed', missing: 'failed' });
    assert.equal(count, 4);

    const recorded = (name) => JSON.parse(readFileSync(join(side, 'records', `${name}.json`), 'utf8'));
    assert.deepEqual(recorded('app-control').argv, ['app-control']);
    assert.equal(recorded('app-control').env.ORBELINE_PROFILE, '/profiles/p1');
    assert.equal(recorded('app-control').cwd, fake.dir);
    assert.deepEqual(recorded('memory').argv, ['run', '--project', '/src/mcp-servers/memory', 'python', '-m', 'vorn_memory']);
    assert.deepEqual(JSON.parse(readFileSync(join(side, 'uv.jsonl'), 'utf8')), recorded('memory').argv);
  });

  it('ends its process group on SIGTERM, unless told to ignore it', async () => {
    const fake = start({ grandchild: true });
    await fake.lineCount(1);
    const { grandchildPid } = fake.record();
    assert.ok(alive(grandchildPid));
    process.kill(fake.child.pid, 'SIGTERM');
    await fake.exited;
    // The grandchild is not ours to reap; once killed it is a zombie until init takes it.
    while (alive(grandchildPid) && !readFileSync(`/proc/${grandchildPid}/stat`, 'utf8').includes(') Z')) {
      await new Promise((resolve) => setImmediate(resolve));
    }

    const stubborn = start({ ignoreSigterm: true });
    await stubborn.lineCount(1);
    process.kill(stubborn.child.pid, 'SIGTERM');
    const still = await Promise.race([stubborn.exited, new Promise((r) => setImmediate(() => r('running')))]);
    assert.equal(still, 'running');
    process.kill(-stubborn.child.pid, 'SIGKILL');
    assert.equal((await stubborn.exited).signal, 'SIGKILL');
  });
});

// A small JSON-RPC client for the agent protocol: calls, the notifications in order, answers.
async function rpcClient(url, protocols) {
  const ws = protocols ? new WebSocket(url, protocols) : new WebSocket(url);
  const inbox = [];
  const pending = new Map();
  const waiters = [];
  let id = 0;
  ws.on('message', (data, isBinary) => {
    let m;
    try {
      m = isBinary ? { binary: data.toString() } : JSON.parse(data);
    } catch {
      m = { raw: data.toString() };
    }
    if (m.id !== undefined && m.method === undefined) pending.get(m.id)?.(m);
    else inbox.push(m);
    waiters.splice(0).forEach((w) => w());
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  return {
    ws,
    inbox,
    call: (method, params) =>
      new Promise((resolve) => {
        pending.set(++id, resolve);
        ws.send(JSON.stringify({ id, method, params }));
      }),
    until: (test) =>
      new Promise((resolve) => {
        const check = () => (test() ? resolve() : waiters.push(check));
        check();
      }),
  };
}

describe('agent protocol scenario', () => {
  it('plays scripted turns, waits for answers to its requests and records every frame', async (t) => {
    const fake = start({
      harness: true,
      threadNotFound: 1,
      turns: [[
        { say: 'Hello there', chunks: 3, id: 'm1' },
        { request: 'item/tool/requestUserInput', params: { questions: [{ id: 'q1', question: 'Which?' }] } },
        { tool: 'get_quote', server: 'market-data', result: { last: 1 } },
        { raw: 'not json' },
        { binary: 'bytes' },
        { waitFor: 'turn/interrupt' },
        { notify: 'tokenUsage', params: { input_tokens: 10 } },
      ]],
    });
    t.after(() => process.kill(-fake.child.pid, 'SIGKILL'));
    const [line] = await fake.lineCount(1);
    const c = await rpcClient(line.match(/ws:\/\/[^,\s]+/)[0]);
    assert.deepEqual((await c.call('initialize', {})).result.capabilities, { harness: true });
    const threadId = (await c.call('thread/start', {})).result.thread.id;
    assert.equal((await c.call('turn/start', { threadId, input: [] })).error.message, 'thread not found');
    await c.call('turn/start', { threadId, input: [] });
    await c.until(() => c.inbox.some((m) => m.method === 'item/tool/requestUserInput'));
    const question = c.inbox.find((m) => m.method === 'item/tool/requestUserInput');
    assert.equal(question.params.threadId, threadId);
    // Nothing after the question until it is answered.
    assert.equal(c.inbox.at(-1), question);
    c.ws.send(JSON.stringify({ id: question.id, result: { answers: { q1: { answers: ['A'] } } } }));
    await c.until(() => c.inbox.some((m) => m.binary));
    assert.ok(c.inbox.some((m) => m.raw === 'not json'));
    assert.ok(!c.inbox.some((m) => m.method === 'tokenUsage'));
    await c.call('turn/interrupt', { threadId });
    await c.until(() => c.inbox.some((m) => m.method === 'turn/completed'));
    assert.deepEqual(c.inbox.filter((m) => m.method === 'item/agentMessage/delta').map((m) => m.params.delta), ['Hell', 'o th', 'ere']);
    assert.equal(c.inbox.find((m) => m.method === 'item/completed' && m.params.itemId !== 'm1').params.item.result.content[0].text, '{"last":1}');
    c.ws.close();
    const frames = fake.record().frames;
    assert.deepEqual(frames.find((f) => f.id === question.id).result, { answers: { q1: { answers: ['A'] } } });
    assert.deepEqual(frames.map((f) => f.method).filter(Boolean), ['initialize', 'thread/start', 'turn/start', 'turn/start', 'turn/interrupt']);
  });

  it('answers a turn whose text matches a reply with its steps, others by turn number', async (t) => {
    const fake = start({
      replies: [
        { match: '^you are operating in auto mode', flags: 'i', steps: [{ say: 'checked <wake_in_secs>45</wake_in_secs>' }] },
        { match: '(', steps: [] },
        { match: '^scan', steps: [{ scan: { exchange: 'binance', equity: 100 }, text: 'Scan done', id: 's1' }] },
      ],
      turns: [[{ say: 'first' }], [{ say: 'later' }]],
    });
    t.after(() => process.kill(-fake.child.pid, 'SIGKILL'));
    const [line] = await fake.lineCount(1);
    const c = await rpcClient(line.match(/ws:\/\/[^,\s]+/)[0]);
    const threadId = (await c.call('thread/start', {})).result.thread.id;
    const said = () => c.inbox.filter((m) => m.method === 'item/completed').map((m) => m.params.item.text);
    for (const text of ['hello', 'You are operating in AUTO MODE. check #1', 'again', 'scan it']) {
      const done = c.inbox.filter((m) => m.method === 'turn/completed').length + 1;
      await c.call('turn/start', { threadId, input: [{ type: 'text', text }] });
      await c.until(() => c.inbox.filter((m) => m.method === 'turn/completed').length === done);
    }
    assert.deepEqual(said(), ['first', 'checked <wake_in_secs>45</wake_in_secs>', 'later', 'Scan done']);
    // A scan item carries its scan as JSON, live and in the resumed thread.
    const scan = { id: 's1', type: 'sentinelScan', text: 'Scan done', meta: '{"exchange":"binance","equity":100}' };
    assert.deepEqual(c.inbox.filter((m) => m.params?.itemId === 's1').map((m) => [m.method, m.params.item]), [['item/started', scan], ['item/completed', scan]]);
    const resumed = (await c.call('thread/resume', { threadId })).result.thread.turns;
    assert.deepEqual(resumed.at(-1).items, [{ id: 'user-3', type: 'userMessage', content: [{ type: 'text', text: 'scan it' }] }, scan]);
    c.ws.close();
  });

  it('keeps a closed thread: resumed later it answers with every turn it held', async (t) => {
    const fake = start({ turns: [[{ tool: 'get_quote', result: { last: 1 }, id: 't1' }, { say: 'BTC is at 1', id: 'm1' }]] });
    t.after(() => process.kill(-fake.child.pid, 'SIGKILL'));
    const [line] = await fake.lineCount(1);
    const c = await rpcClient(line.match(/ws:\/\/[^,\s]+/)[0]);
    const threadId = (await c.call('thread/start', {})).result.thread.id;
    await c.call('turn/start', { threadId, input: [{ type: 'text', text: 'price?' }] });
    await c.until(() => c.inbox.some((m) => m.method === 'turn/completed'));
    await c.call('thread/close', { threadId });
    await c.call('thread/start', {});
    const turns = (await c.call('thread/resume', { threadId })).result.thread.turns;
    assert.deepEqual(turns.map((turn) => turn.items.map((i) => [i.type, i.id])), [[['userMessage', 'user-0'], ['mcpToolCall', 't1'], ['agentMessage', 'm1']]]);
    assert.deepEqual(turns[0].items[0].content, [{ type: 'text', text: 'price?' }]);
    c.ws.close();
  });

  it('leaves a resume or a ping unanswered when told to', async (t) => {
    const fake = start({ resume: 'missing', ping: 'missing' });
    t.after(() => process.kill(-fake.child.pid, 'SIGKILL'));
    const [line] = await fake.lineCount(1);
    const c = await rpcClient(line.match(/ws:\/\/[^,\s]+/)[0]);
    // Both stay unanswered while a later request is answered.
    let answered = 0;
    void c.call('thread/resume', { threadId: 'x' }).then(() => answered++);
    void c.call('ping').then(() => answered++);
    assert.ok((await c.call('thread/start', {})).result.thread.id);
    assert.equal(answered, 0);
    c.ws.close();
  });
});
