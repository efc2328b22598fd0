import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../backend.mjs';

describe('broker connection paths of the fake backend', () => {
  let fake;
  before(async () => {
    fake = await startFakeBackend();
  });
  after(() => fake?.close());

  const scenario = (brokerConnect) =>
    fetch(`${fake.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ brokerConnect }) });
  const post = async (path, body) => (await fetch(`${fake.url}${path}`, { method: 'POST', body: JSON.stringify(body) })).json();
  const get = async (path) => (await fetch(`${fake.url}${path}`)).json();

  it('approves a cTrader sign-in once its page is opened', async () => {
    await scenario({ ctrader: { token: 'tok', refreshToken: 'ref' } });
    const start = await post('/exchanges/ctrader/oauth/start', { mode: 'demo' });
    assert.equal(start.ok, true);
    assert.deepEqual(await post('/exchanges/ctrader/oauth/status', { state: start.state }), { status: 'pending' });
    const page = await fetch(start.url);
    assert.match(page.headers.get('content-type'), /text\/html/);
    assert.match(await page.text(), /Approved sign-in st-1/);
    assert.deepEqual(await post('/exchanges/ctrader/oauth/status', { state: start.state }), { status: 'done', token: 'tok', refresh_token: 'ref' });
    assert.deepEqual(await post('/exchanges/ctrader/oauth/status', { state: 'other' }), { status: 'pending' });
  });

  it('answers scripted sign-in statuses in turn and can refuse to start', async () => {
    await scenario({ ctrader: { statuses: ['pending', { status: 'error', error: 'expired' }] } });
    const { state } = await post('/exchanges/ctrader/oauth/start', { mode: 'live' });
    const answers = [];
    for (let i = 0; i < 3; i += 1) answers.push(await post('/exchanges/ctrader/oauth/status', { state }));
    assert.deepEqual(answers, [{ status: 'pending' }, { status: 'error', error: 'expired' }, { status: 'error', error: 'expired' }]);
    await scenario({ ctrader: { oauth: false } });
    assert.equal((await post('/exchanges/ctrader/oauth/start', { mode: 'live' })).ok, false);
  });

  it('lists the accounts under a known token only', async () => {
    const accounts = [{ accountId: '1', brokerTitle: 'Pepperstone', live: false }];
    await scenario({ ctrader: { accounts: { tok: accounts } } });
    assert.deepEqual(await post('/exchanges/ctrader/discover', { token: 'tok' }), { ok: true, accounts });
    assert.equal((await post('/exchanges/ctrader/discover', { token: 'nope' })).ok, false);
  });

  it('answers the MetaTrader provision and the readiness polls in turn', async () => {
    await scenario({ mt5: { ready: ['starting', 'broker_unreachable', 'auth_failed'], reason: 'Invalid account' } });
    assert.deepEqual(await post('/cloud-mt5/provision', { exchange: 'mt5' }), { ok: true, status: 'starting' });
    const polls = [];
    for (let i = 0; i < 4; i += 1) polls.push(await get('/cloud-mt5/ready?exchange=mt5&mode=demo'));
    assert.deepEqual(polls.map((p) => p.status), ['starting', 'broker_unreachable', 'auth_failed', 'auth_failed']);
    assert.equal(polls[2].reason, 'Invalid account');
    await scenario({ mt5: { provision: { ok: false, error: 'auth_failed: bad login' } } });
    assert.deepEqual(await post('/cloud-mt5/provision', {}), { ok: false, error: 'auth_failed: bad login' });
    assert.deepEqual(await get('/cloud-mt5/ready?exchange=mt5&mode=demo'), { ready: true, status: 'ready' });
  });
});
