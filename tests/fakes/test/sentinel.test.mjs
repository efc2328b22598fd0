// The fake backend's Sentinel: arming and the record it keeps, refusals, a hung arm, the scripted
// run pushed over /live, plan changes and undo, turning off with keep or sell.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { WebSocket } from 'ws';
import { startFakeBackend } from '../backend.mjs';

describe('the fake Sentinel', () => {
  let fake;
  before(async () => {
    fake = await startFakeBackend({ scenario: { live: { requireTicket: false } } });
  });
  after(() => fake.close());

  const call = (method, path, body) =>
    fetch(`${fake.url}${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
  const PERMS = { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false };

  it('arms, runs, changes and undoes its plan, and turns off with sell; every request is recorded', async () => {
    fake.scenario({ live: { requireTicket: false } });
    const ws = new WebSocket(`${fake.url.replace('http', 'ws')}/live`, ['bearer']);
    const messages = [];
    ws.on('message', (data) => messages.push(JSON.parse(String(data))));
    await new Promise((resolve) => ws.once('open', resolve));
    ws.send(JSON.stringify({ type: 'subscribe', channels: ['sentinel'] }));
    await new Promise((resolve) => {
      const wait = () => (fake.requests().some((r) => r.message?.type === 'subscribe') ? resolve() : setTimeout(wait, 20));
      wait();
    });

    assert.deepEqual(await call('GET', '/sentinel/status'), { ok: true, sentinel: { state: 'disarmed' }, sentinels: [], stats: null });
    const armed = await call('POST', '/sentinel/arm', { exchange: 'binance', cashMode: 'test', drawdownShieldPct: 4, permissions: PERMS });
    assert.equal(armed.ok, true);
    assert.deepEqual(armed.sentinel.permissions, PERMS);
    assert.equal(armed.sentinel.state, 'watching');

    const stepped = (await call('POST', '/__fake/sentinel/step', {})).record;
    assert.equal(stepped.hunter.positions.length, 1);
    assert.equal(stepped.holdsPositions, true);
    // Nothing closed yet: the equity is the start; the open trade is in profit (the screen adds it).
    assert.equal(stepped.currentEquityUsd, armed.sentinel.currentEquityUsd);
    assert.ok(stepped.hunter.positions[0].price > stepped.hunter.positions[0].entry);
    await new Promise((resolve) => {
      const wait = () => (messages.some((m) => m.type === 'sentinel' && m.data.sentinel.lastScanText) ? resolve() : setTimeout(wait, 20));
      wait();
    });
    assert.ok(messages.some((m) => m.type === 'sentinel_activity' && m.exchange === 'binance' && m.data.title === 'Bought BTC/USDT'));

    await call('POST', '/__fake/sentinel/plan', { said: 'Only BTC', changes: { markets: ['BTC/USDT'] } });
    assert.deepEqual((await call('POST', '/sentinel/plan/undo', { exchange: 'binance' })), { ok: true });
    const plan = (await call('GET', '/sentinel/status')).sentinel;
    assert.equal(plan.tradingPlan.markets, undefined);
    assert.deepEqual(plan.tradingPlanHistory.map((h) => h.said), ['Only BTC', 'Undo']);

    assert.deepEqual(await call('POST', '/sentinel/disarm', { exchange: 'binance' }), { ok: true });
    assert.deepEqual((await call('GET', '/__fake/sentinel')).turnedOff, [{ exchange: 'binance', keep: false, sold: true }]);
    assert.equal((await call('GET', '/sentinel/status')).sentinel.state, 'disarmed');
    assert.ok(fake.requests().some((r) => r.path === '/sentinel/disarm'));
    ws.close();
  });

  it('refuses on demand and can hold an arm unanswered', async () => {
    fake.scenario({ sentinel: { refuse: { arm: true, disarm: 'keep_busy' } } });
    assert.deepEqual(await call('POST', '/sentinel/arm', { exchange: 'okx' }), { ok: false, error: 'arm_refused' });
    await call('POST', '/__fake/sentinel', { refuse: {} });
    await call('POST', '/sentinel/arm', { exchange: 'okx' });
    await call('POST', '/__fake/sentinel', { refuse: { disarm: 'keep_busy' }, hang: { arm: true } });
    assert.deepEqual(await call('POST', '/sentinel/disarm', { exchange: 'okx', keep: true }), { ok: false, error: 'keep_busy' });
    const controller = new AbortController();
    const hung = fetch(`${fake.url}/sentinel/arm`, { method: 'POST', body: '{}', signal: controller.signal });
    await new Promise((resolve) => {
      const wait = () => (fake.requests().filter((r) => r.path === '/sentinel/arm').length === 3 ? resolve() : setTimeout(wait, 20));
      wait();
    });
    controller.abort();
    await assert.rejects(hung);
  });

  // The figures one screen shows side by side must agree.
  function disagreements(r) {
    const out = [];
    const results = r.hunter.results;
    const realized = Math.round(results.reduce((sum, x) => sum + x.pnl, 0) * 100) / 100;
    const wins = results.filter((x) => x.pnl > 0).length;
    const losses = results.filter((x) => x.pnl < 0).length;
    const open = r.hunter.positions.length;
    if (r.scoreboard.wins !== wins || r.scoreboard.losses !== losses) out.push(`scoreboard ${r.scoreboard.wins}/${r.scoreboard.losses}, results ${wins}/${losses}`);
    if (r.scoreboard.realizedPnl !== realized) out.push(`scoreboard result ${r.scoreboard.realizedPnl}, results add up to ${realized}`);
    if (r.sessionTrades !== results.length + open || r.scoreboard.trades !== r.sessionTrades) out.push(`trades ${r.sessionTrades} / ${r.scoreboard.trades}, closed ${results.length} + open ${open}`);
    if (r.sessionWins !== wins || r.sessionLosses !== losses || r.sessionPnlUsd !== realized) out.push('session counters differ from the results');
    if (Math.abs(r.currentEquityUsd - (r.startEquityUsd + realized)) > 0.005) out.push(`equity ${r.currentEquityUsd} is not the start plus ${realized}`);
    if (r.keptSafe.amount > Math.max(0, realized)) out.push(`${r.keptSafe.amount} kept safe of a ${realized} profit`);
    return out;
  }

  it('a filled run\'s figures agree with each other through the run and in its report, at the scenario\'s prices', async () => {
    fake.scenario({ live: { requireTicket: false }, sentinel: { fill: true, prices: { 'BTC/USDT': 90_000, 'ETH/USDT': 3_100 } } });
    let record = (await call('POST', '/sentinel/arm', { exchange: 'binance', cashMode: 'test', threadId: 't-1', permissions: PERMS })).sentinel;
    assert.deepEqual(disagreements(record), []);
    assert.deepEqual([record.scoreboard.wins, record.scoreboard.losses], [2, 1]);
    // Levels sit near the market's price, on the side they wait for.
    for (const a of record.alerts) {
      const price = { 'BTC/USDT': 90_000, 'ETH/USDT': 3_100 }[a.symbol];
      assert.ok(Math.abs(a.level / price - 1) < 0.05, `${a.symbol} level ${a.level} far from ${price}`);
      assert.ok(a.side === 'above' ? a.level > a.fromPrice : a.level < a.fromPrice);
    }
    for (let i = 1; i <= 4; i += 1) {
      record = (await call('POST', '/__fake/sentinel/step', {})).record;
      assert.deepEqual(disagreements(record), [], `step ${i}`);
      if (i === 1) assert.ok(Math.abs(record.hunter.positions[0].entry / 90_000 - 1) < 0.01);
    }
    assert.deepEqual([record.scoreboard.wins, record.hunter.positions.length], [3, 0]);
    await call('POST', '/sentinel/disarm', { exchange: 'binance', keep: true });
    const [report] = (await call('GET', '/sentinel/reports?threadId=t-1')).reports;
    assert.deepEqual([report.trades, report.wins, report.losses, report.closed.length], [record.sessionTrades, 3, 1, 4]);
    assert.equal(report.best, Math.max(...report.closed.map((x) => x.pnl)));
    assert.equal(Math.round((report.endEquity - report.startEquity) * 100) / 100, record.scoreboard.realizedPnl);
  });

  it('fills every section, controls bots, cancels requests, records instructions and writes a report', async () => {
    fake.scenario({ live: { requireTicket: false }, sentinel: { fill: true, reportStream: true, refuse: { cancel: 'busy' } } });
    const armed = (await call('POST', '/sentinel/arm', { exchange: 'binance', cashMode: 'test', threadId: 't-9', permissions: PERMS })).sentinel;
    assert.deepEqual(['bots', 'tickRules', 'watching', 'schedules', 'alerts', 'firedAlerts'].map((k) => armed[k].length > 0), [true, true, true, true, true, true]);
    assert.equal((await call('POST', '/sentinel/bots', { exchange: 'binance', id: 'grid-1', action: 'pause' })).ok, true);
    assert.equal((await call('POST', '/sentinel/bots', { exchange: 'binance', id: 'grid-1', action: 'stop', sell: true })).ok, true);
    assert.equal((await call('POST', '/sentinel/bots', { exchange: 'binance', id: 'nope', action: 'stop' })).ok, false);
    let record = (await call('GET', '/__fake/sentinel')).record;
    assert.deepEqual([record.bots[0].status, record.bots[0].held, record.bots[0].sold], ['stopped', 0, true]);
    assert.deepEqual(await call('POST', '/sentinel/requests/cancel', { exchange: 'binance', kind: 'alert', id: 'al-1' }), { ok: false, error: 'busy' });
    await call('POST', '/__fake/sentinel', { refuse: {} });
    assert.equal((await call('POST', '/sentinel/requests/cancel', { exchange: 'binance', kind: 'alert', id: 'al-1' })).ok, true);
    record = (await call('GET', '/__fake/sentinel')).record;
    assert.deepEqual(record.alerts.map((a) => a.id), ['al-2']);

    const told = await call('POST', '/sentinel/instruct', { exchange: 'binance', text: 'look', images: ['data:image/jpeg;base64,AA'], files: [{ name: 'a.txt', text: 'x' }] });
    assert.deepEqual([told.instruction.images, told.instruction.files], [1, 1]);
    assert.deepEqual((await call('GET', '/__fake/sentinel/instructions')).instructions, [{ text: 'look', images: ['data:image/jpeg;base64,AA'], files: [{ name: 'a.txt', text: 'x' }] }]);
    const stepped = (await call('POST', '/__fake/sentinel/step', {})).record;
    assert.equal(stepped.instructionReplies[0].text, 'Understood: look');

    await call('POST', '/sentinel/disarm', { exchange: 'binance', keep: true });
    const { reports } = await call('GET', '/sentinel/reports?threadId=t-9');
    assert.equal(reports.length, 1);
    assert.deepEqual(reports[0].stream.told.map((x) => x.text), ['look']);
    assert.deepEqual((await call('GET', '/sentinel/reports?threadId=other')).reports, []);
  });
});
