// Cloud sync in the real program: signed in against the fake backend program, the sync loop's
// next cycle pushes fills that another process wrote into the profile's state.db and pulls the
// cloud's copy, with another device's work, back into it.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DEFAULT_USER, invoke, runLogs, sql, startSignedInProgram, until } from './harness.mjs';

const scenario = {
  cloud: {
    version: 4,
    fills: [{ id: 900, exchange: 'phone', symbol: 'ETH', side: 'sell', qty: 2, price: 3000, fee_usd: 0.5, timestamp_ms: 1700000000000 }],
    memories: [{ cloud_id: 'm-phone', content: 'noted on the phone', category: 'insight' }],
  },
};

describe('cloud sync in the real program', () => {
  let run;
  before(async () => {
    run = await startSignedInProgram({ scenario });
  });
  after(async () => {
    await run?.stop();
  });

  test('the first cycle after sign-in pushes outside fills and pulls the cloud', async () => {
    // Any portfolio command brings the profile's state.db up to its schema.
    const listed = await invoke(run.program, 'broker_list_positions');
    assert.equal(listed.ok, true, listed.e);
    const db = join(run.program.home, '.orbeline', 'profiles', DEFAULT_USER.sub, 'state.db');
    await until(() => existsSync(db));
    sql(db, "INSERT INTO fills (exchange, symbol, side, qty, price, fee_usd, timestamp_ms) VALUES ('paper', 'BTC', 'buy', 0.5, 60000, 1, 1700000001000), ('paper', 'BTC', 'sell', 0.5, 61000, 1, 1700000002000)");

    const cloud = async () => (await fetch(`${run.fake.url}/__fake/cloud`)).json();
    // The loop's ticks are 30 s apart; the next one after the insert sends them. The fills and the
    // account go up as separate uploads, so both are waited for.
    const pushed = await until(async () => {
      const c = await cloud();
      return c.fills.filter((f) => f.symbol === 'BTC').length === 2 && c.account?.balance && c;
    }, 120000);
    const ours = pushed.fills.filter((f) => f.symbol === 'BTC');
    assert.deepEqual(ours.map((f) => [f.side, f.price, f.timestamp_ms]), [['buy', 60000, 1700000001000], ['sell', 61000, 1700000002000]]);
    assert.equal(pushed.account.balance.asset, 'USD');

    await until(() => sql(db, 'SELECT count(*) FROM fills WHERE exchange = \'phone\'')[0][0] === 1, 60000);
    assert.deepEqual(sql(db, "SELECT content FROM memories WHERE cloud_id = 'm-phone'"), [['noted on the phone']]);

    const requests = (await run.fake.requests()).filter((r) => r.kind === 'http' && r.path.startsWith('/state/'));
    assert.ok(requests.every((r) => r.headers.authorization === 'Bearer at-SECRET'));
    // The rounds are written to the run log, not to the terminal.
    const log = await until(() => /\[sync\] pull complete, cloud version=\d+/.test(runLogs(run.program)) && runLogs(run.program));
    assert.doesNotMatch(run.program.stderr(), /\[sync\] pull complete/);
    assert.match(log, /\[sync\] pushed \d+ fills\n/);
  });
});
