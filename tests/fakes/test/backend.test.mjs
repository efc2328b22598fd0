import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { connect } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { startFakeBackend } from '../backend.mjs';
import { startFakeMarkets } from '../markets.mjs';

const program = new URL('../backend.mjs', import.meta.url).pathname;

const scenario = {
  routes: [{ method: 'GET', path: '/v1/markets', status: 200, body: { markets: ['BTC-USD'] } }],
  ws: [{ path: '/live', onConnect: [{ type: 'hello', channel: 'live' }] }],
};

// Resolves with the printed address, or rejects if the program exits before printing it.
function startProgram(args) {
  const child = spawn(process.execPath, [program, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const address = new Promise((resolve, reject) => {
    lines.once('line', (line) => {
      const match = /^listening (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) resolve(match[1]);
      else reject(new Error(`unexpected first line: ${line}`));
    });
    child.once('exit', (code) => reject(new Error(`fake backend exited early with ${code}`)));
  });
  return { child, address };
}

function nextMessage(ws) {
  return once(ws, 'message').then(([data]) => JSON.parse(data.toString()));
}

describe('fake backend program', () => {
  let dir;
  let child;
  let base;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'fake-backend-'));
    const file = join(dir, 'scenario.json');
    await writeFile(file, JSON.stringify(scenario));
    const started = startProgram(['--port', '0', '--scenario', file]);
    child = started.child;
    base = await started.address;
  });

  after(async () => {
    if (child.exitCode === null) {
      child.kill('SIGTERM');
      await once(child, 'exit');
    }
    await rm(dir, { recursive: true, force: true });
  });

  it('answers scenario routes, 404s the rest, and records what it received', async () => {
    await fetch(`${base}/__fake/reset`, { method: 'POST' });

    const hit = await fetch(`${base}/v1/markets?venue=paper`, { headers: { authorization: 'Bearer t0k' } });
    assert.equal(hit.status, 200);
    assert.deepEqual(await hit.json(), { markets: ['BTC-USD'] });

    const miss = await fetch(`${base}/v1/orders`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ qty: 1 }),
    });
    assert.equal(miss.status, 404);
    assert.deepEqual(await miss.json(), { error: 'not found' });

    const recorded = await (await fetch(`${base}/__fake/requests`)).json();
    assert.equal(recorded.length, 2);
    assert.deepEqual(
      { ...recorded[0], headers: undefined },
      {
        kind: 'http',
        method: 'GET',
        path: '/v1/markets',
        target: '/v1/markets?venue=paper',
        query: { venue: 'paper' },
        headers: undefined,
        body: null,
      },
    );
    assert.equal(recorded[0].headers.authorization, 'Bearer t0k');
    assert.deepEqual(recorded[1].body, { qty: 1 });
  });

  it('replaces its routes at run time', async () => {
    try {
      const replaced = await fetch(`${base}/__fake/scenario`, {
        method: 'POST',
        body: JSON.stringify({ routes: [{ method: 'GET', path: '/v1/status', status: 503, body: { down: true } }] }),
      });
      assert.equal(replaced.status, 200);
      assert.equal((await fetch(`${base}/v1/status`)).status, 503);
      assert.equal((await fetch(`${base}/v1/markets`)).status, 404);
    } finally {
      await fetch(`${base}/__fake/scenario`, { method: 'POST', body: JSON.stringify(scenario) });
    }
  });

  it('greets a WebSocket from the scenario, answers ping with pong and records the messages', async () => {
    await fetch(`${base}/__fake/reset`, { method: 'POST' });
    const { ticket } = await (await fetch(`${base}/live/ticket`)).json();
    await fetch(`${base}/__fake/reset`, { method: 'POST' });
    const ws = new WebSocket(`${base.replace('http', 'ws')}/live?session=abc`, ['bearer', ticket]);
    const greeting = nextMessage(ws);
    await once(ws, 'open');
    assert.deepEqual(await greeting, { type: 'hello', channel: 'live' });

    const reply = nextMessage(ws);
    ws.send(JSON.stringify({ type: 'ping' }));
    assert.deepEqual(await reply, { type: 'pong' });
    ws.close();
    await once(ws, 'close');

    const recorded = await (await fetch(`${base}/__fake/requests`)).json();
    assert.deepEqual(
      recorded.map(({ kind, path, query, message }) => ({ kind, path, query, message })),
      [
        { kind: 'ws-open', path: '/live', query: { session: 'abc' }, message: undefined },
        { kind: 'ws-message', path: '/live', query: undefined, message: { type: 'ping' } },
      ],
    );
  });

  it('admits /live only with "bearer" and a ticket not used before', async () => {
    const wsBase = base.replace('http', 'ws');
    const { ticket } = await (await fetch(`${base}/live/ticket`)).json();
    const refusals = [[], ['bearer'], ['bearer', 'made-up'], [ticket, 'bearer']];
    for (const protocols of refusals) {
      const ws = new WebSocket(`${wsBase}/live`, protocols);
      const [err] = await once(ws, 'error');
      assert.match(err.message, /401/, `protocols ${JSON.stringify(protocols)}`);
    }
    const ws = new WebSocket(`${wsBase}/live`, ['bearer', ticket]);
    await once(ws, 'open');
    assert.equal(ws.protocol, 'bearer');
    ws.close();
    const again = new WebSocket(`${wsBase}/live`, ['bearer', ticket]);
    assert.match((await once(again, 'error'))[0].message, /401/);
  });

  it('admits /agent only with "bearer" and its own unused ticket, then speaks the agent protocol', async () => {
    const wsBase = base.replace('http', 'ws');
    const { ticket: liveTicket } = await (await fetch(`${base}/live/ticket`)).json();
    const { ticket } = await (await fetch(`${base}/agent/ticket`)).json();
    for (const protocols of [[], ['bearer', 'made-up'], ['bearer', liveTicket], [ticket, 'bearer']]) {
      const ws = new WebSocket(`${wsBase}/agent`, protocols);
      assert.match((await once(ws, 'error'))[0].message, /401/, `protocols ${JSON.stringify(protocols)}`);
    }
    const ws = new WebSocket(`${wsBase}/agent?exchange=binance`, ['bearer', ticket]);
    await once(ws, 'open');
    assert.equal(ws.protocol, 'bearer');
    const answer = nextMessage(ws);
    ws.send(JSON.stringify({ id: 1, method: 'thread/start', params: {} }));
    assert.deepEqual(await answer, { id: 1, result: { thread: { id: 'thread-1' } } });
    ws.close();
    const again = new WebSocket(`${wsBase}/agent`, ['bearer', ticket]);
    assert.match((await once(again, 'error'))[0].message, /401/);
  });

  it('speaks dictation on /dictation with its own tickets: ready, scripted words, stop, frame checks, drops', async () => {
    const wsBase = base.replace('http', 'ws');
    const setScenario = (dictation) => fetch(`${base}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ ...scenario, dictation }) });
    await setScenario({
      connections: [
        { events: [{ at: 1, type: 'interim', text: 'hel' }, { at: 2, type: 'final', text: 'hello' }, { at: 3, type: 'drop' }] },
        { events: [{ at: 1, type: 'error', code: 'limit' }], stopText: 'bye' },
      ],
    });
    const { ticket } = await (await fetch(`${base}/dictation/ticket`)).json();
    const refused = new WebSocket(`${wsBase}/dictation`, ['bearer', 'made-up']);
    assert.match((await once(refused, 'error'))[0].message, /401/);
    const ws = new WebSocket(`${wsBase}/dictation`, ['bearer', ticket]);
    await once(ws, 'open');
    assert.equal(ws.protocol, 'bearer');
    const got = [];
    ws.on('message', (data) => got.push(JSON.parse(String(data))));
    ws.send(JSON.stringify({ type: 'start', lang: 'en' }));
    const frame = Buffer.alloc(3200);
    // Frames past the drop, sent in the same burst, are never heard: the socket is cut at the third.
    for (let i = 0; i < 5; i += 1) ws.send(frame);
    await once(ws, 'close');
    assert.deepEqual(got, [{ type: 'ready' }, { type: 'interim', text: 'hel' }, { type: 'final', text: 'hello' }]);

    const { ticket: second } = await (await fetch(`${base}/dictation/ticket`)).json();
    const again = new WebSocket(`${wsBase}/dictation`, ['bearer', second]);
    await once(again, 'open');
    const later = [];
    again.on('message', (data) => later.push(JSON.parse(String(data))));
    again.send(Buffer.alloc(3200));
    again.send(Buffer.alloc(100));
    again.send(JSON.stringify({ type: 'stop' }));
    await new Promise((resolve) => again.on('message', () => later.length >= 4 && resolve()));
    assert.deepEqual(later, [{ type: 'error', code: 'limit' }, { type: 'error', code: 'bad_frame' }, { type: 'final', text: 'bye' }, { type: 'done' }]);
    again.close();
    const frames = (await (await fetch(`${base}/__fake/requests`)).json()).filter((r) => r.kind === 'dictation-frame');
    assert.deepEqual(frames.map((f) => [f.connection, f.index, f.bytes]), [[0, 1, 3200], [0, 2, 3200], [0, 3, 3200], [1, 1, 3200], [1, 2, 100]]);

    // A held "ready" comes on release; a silent script leaves "stop" unanswered.
    await setScenario({ connections: [{ events: [{ at: 1, type: 'interim', text: 'sell' }], holdReady: true, silentStop: true }] });
    const { ticket: third } = await (await fetch(`${base}/dictation/ticket`)).json();
    const held = new WebSocket(`${wsBase}/dictation`, ['bearer', third]);
    await once(held, 'open');
    const heard = [];
    let heardMore = () => {};
    held.on('message', (data) => {
      heard.push(JSON.parse(String(data)).type);
      heardMore();
    });
    // The answer may come before the call that made it has returned.
    const hearing = (n) => new Promise((resolve) => (heardMore = () => heard.length >= n && resolve()) && heardMore());
    held.send(JSON.stringify({ type: 'start', lang: 'en' }));
    held.send(JSON.stringify({ type: 'stop' }));
    held.send(Buffer.alloc(3200));
    await hearing(1);
    assert.deepEqual(heard, ['interim']);
    const ready = hearing(2);
    assert.deepEqual(await (await fetch(`${base}/__fake/release`, { method: 'POST' })).json(), { released: 1 });
    await ready;
    assert.deepEqual(heard, ['interim', 'ready']);
    held.close();

    await setScenario({ ticket: 'feature_disabled' });
    assert.deepEqual(await (await fetch(`${base}/dictation/ticket`)).json(), { error: 'feature_disabled' });
    await setScenario({ ticket: false });
    assert.equal((await fetch(`${base}/dictation/ticket`)).status, 503);
    await fetch(`${base}/__fake/scenario`, { method: 'POST', body: JSON.stringify(scenario) });
  });

  it('keeps the kill switch and God State as state, per account too', async () => {
    await fetch(`${base}/__fake/reset`, { method: 'POST' });
    const post = (path, body) => fetch(`${base}${path}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    assert.equal((await post('/state/kill-switch', { active: true, reason: 'r', mode: 'flatten' })).ok, true);
    await post('/state/kill-switch', { active: true, reason: 'a', mode: 'cancel', exchange: 'okx#live#abc' });
    await post('/state/kill-switch', { active: true, reason: 'p', mode: 'cancel', exchange: 'okx:paper' });
    await post('/state/kill-switch', { active: false, reason: '', mode: 'cancel', exchange: 'okx#live' });
    let { kill_switch: ks } = await (await fetch(`${base}/state/kill-switch`)).json();
    assert.deepEqual([ks.active, ks.mode, Object.keys(ks.per_exchange)], [true, 'flatten', ['okx#live#abc', 'okx:paper']]);
    await post('/state/kill-switch', { active: false, reason: '', mode: 'cancel' });
    ({ kill_switch: ks } = await (await fetch(`${base}/state/kill-switch`)).json());
    assert.deepEqual([ks.active, ks.per_exchange], [false, {}]);

    const reply = await post('/state/god-mode', { active: true, expires_at_ms: 123, reason: 'on' });
    assert.deepEqual(reply, { ok: true, god_mode: { active: true, expires_at_ms: 123, reason: 'on' } });
    assert.deepEqual((await (await fetch(`${base}/state/god-mode`)).json()).god_mode.active, true);
  });

  it('refuses WebSocket upgrades on paths it does not serve', async () => {
    const ws = new WebSocket(`${base.replace('http', 'ws')}/nowhere`);
    const [err] = await once(ws, 'error');
    assert.match(err.message, /404/);
  });
  it('serves media files: pictures, an empty body, a redirect, a 404 and a streamed body of any size', async () => {
    const pixel = await fetch(`${base}/media/pixel.png`);
    assert.equal(pixel.headers.get('content-type'), 'image/png');
    assert.deepEqual([...new Uint8Array(await pixel.arrayBuffer()).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    const jpeg = new Uint8Array(await (await fetch(`${base}/media/photo.jpg`)).arrayBuffer());
    assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
    const empty = await fetch(`${base}/media/empty`);
    assert.equal(empty.status, 200);
    assert.equal((await empty.arrayBuffer()).byteLength, 0);
    assert.equal((await fetch(`${base}/media/nothing.png`)).status, 404);
    const moved = await fetch(`${base}/media/redirect?to=${encodeURIComponent('https://elsewhere.example/v.mp4')}`, {
      redirect: 'manual',
    });
    assert.equal(moved.status, 302);
    assert.equal(moved.headers.get('location'), 'https://elsewhere.example/v.mp4');
    const sized = await fetch(`${base}/media/bytes?size=200000`);
    assert.equal(sized.headers.get('content-length'), '200000');
    assert.equal((await sized.arrayBuffer()).byteLength, 200000);
  });
});

describe('fake backend agent turns held by the test', () => {
  let fake;
  before(async () => {
    fake = await startFakeBackend({ scenario: { agent: { requireTicket: false, turns: [[{ say: 'first' }, { hold: true }, { say: 'after release' }]] } } });
  });
  after(async () => fake?.close());

  it('plays a turn up to its hold and on once released', async () => {
    const ws = new WebSocket(`${fake.url.replace('http', 'ws')}/agent`, ['bearer']);
    await once(ws, 'open');
    const seen = [];
    const said = (text) => new Promise((resolve) => {
      const check = () => seen.some((m) => m.method === 'item/completed' && m.params.item.text === text) && resolve();
      ws.on('message', (data) => {
        seen.push(JSON.parse(data.toString()));
        check();
      });
      check();
    });
    ws.send(JSON.stringify({ id: 1, method: 'turn/start', params: { threadId: 't', input: [{ type: 'text', text: 'go' }] } }));
    await said('first');
    // Held: the turn goes no further until the test lets it.
    await new Promise((r) => setImmediate(r));
    assert.ok(!seen.some((m) => m.method === 'turn/completed'));
    assert.deepEqual(await (await fetch(`${fake.url}/__fake/release`, { method: 'POST' })).json(), { released: 1 });
    await said('after release');
    await new Promise((resolve) => (seen.some((m) => m.method === 'turn/completed') ? resolve() : ws.on('message', () => seen.some((m) => m.method === 'turn/completed') && resolve())));
    ws.close();
  });
});

describe('fake backend symbol search', () => {
  let fake;
  before(async () => {
    fake = await startFakeBackend({ scenario: { symbols: { binance: ['BTC/USDT', 'ETH/USDT', { symbol: 'ETHBTC', name: 'Ether in bitcoin' }], all: ['AAPL'] } } });
  });
  after(async () => fake?.close());

  it('answers the market, the exchange and the all lists by the query letters', async () => {
    const get = async (path) => (await fetch(`${fake.url}${path}`)).json();
    const cases = [
      ['/market/binance/symbols?q=eth&limit=60', ['ETH/USDT', 'ETHBTC']],
      ['/exchanges/binance/symbols?q=eth%2Fu&limit=60&testnet=true', ['ETH/USDT']],
      ['/exchanges/binance/symbols?q=&limit=1', ['BTC/USDT']],
      ['/exchanges/kraken/symbols?q=btc', []],
      ['/market/symbols?q=aa', ['AAPL']],
    ];
    for (const [path, want] of cases) {
      const got = (await get(path)).symbols.map((s) => (typeof s === 'string' ? s : s.symbol));
      assert.deepEqual(got, want, path);
    }
  });
});

describe('kept-alive connections of the fakes', () => {
  // A test's own client may be held up (a busy machine, a blocking call) longer than Node's server
  // keeps an idle connection (5 s) and then send on the connection it kept: the fakes leave it
  // open, so that request is answered instead of cut off ("fetch failed: other side closed").
  it('answers on a connection left idle longer than a server would keep it by default', async () => {
    const fakes = [await startFakeBackend(), await startFakeMarkets()];
    try {
      await Promise.all(fakes.map(async (fake) => {
        const socket = connect(Number(new URL(fake.url).port), '127.0.0.1');
        let heard = '';
        let closed = false;
        socket.on('data', (d) => (heard += d));
        socket.on('end', () => (closed = true));
        socket.on('error', () => (closed = true));
        const ask = async () => {
          const before = heard.length;
          socket.write(`GET /__fake/requests HTTP/1.1\r\nHost: ${new URL(fake.url).host}\r\n\r\n`);
          // The whole answer: its chunked body ends with an empty chunk.
          while (!heard.slice(before).endsWith('\r\n0\r\n\r\n') && !closed) await new Promise((r) => setTimeout(r, 20));
          return heard.slice(before);
        };
        await once(socket, 'connect');
        assert.match(await ask(), /^HTTP\/1\.1 200 /);
        await new Promise((r) => setTimeout(r, 6000));
        assert.equal(closed, false, `${fake.url} closed the idle connection`);
        assert.match(await ask(), /^HTTP\/1\.1 200 /);
        socket.destroy();
      }));
    } finally {
      await Promise.all(fakes.map((fake) => fake.close()));
    }
  });
});
