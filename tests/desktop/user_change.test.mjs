// Two users on one desktop, in the real program: A halts trading while the backend is slow to refuse
// the stop, signs out, and B signs in through the browser sign-in, all on the same page. Nothing of A's
// reaches B's backend, B's bell shows B's notices, the /live socket is opened with a ticket
// fetched for B, and A's local stop stays in A's own state.db, neither shown to B nor released.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeMarkets } from '../fakes/markets.mjs';
import { Key } from 'selenium-webdriver';
import {
  browserOpener, idToken, inPage, saveScreenshot, signIn, sql, startFakeBackendProgram, startProgram, throughFirstRun, until, visibleText,
} from './harness.mjs';

const ANN = { email: 'ann@example.com', sub: 'sub-ann', name: 'Ann' };
const BOB = { email: 'bob@example.com', sub: 'sub-bob', name: 'Bob' };

// Each user gets an access token of their own, so every request shows whose it is.
const tokenFor = (user, token) => ({
  method: 'POST',
  path: '/oauth2/token',
  body: { access_token: token, refresh_token: `rt-${token}`, expires_in: 3600, id_token: idToken(user) },
});

const notice = (id, title) => ({ id, title, body: '', tone: 'info', created_at: Date.now(), read_at: null });

const ANN_SCENARIO = {
  // A's stop is answered (refused) only once B has signed in: a retry must not go out with B's token.
  routes: [tokenFor(ANN, 'at-ann'), { method: 'POST', path: '/state/kill-switch', held: true, status: 503, body: { error: 'down' } }],
  account: { user: ANN, notices: [notice('n-ann', 'Only for Ann')] },
  settings: { approvalConfig: { auto_approve: true, auto_approve_countdown_s: 3 } },
};

const BOB_SCENARIO = {
  routes: [tokenFor(BOB, 'at-bob')],
  account: { user: BOB, notices: [notice('n-bob', 'Only for Bob')] },
  settings: { approvalConfig: { auto_approve: false, auto_approve_countdown_s: 10 } },
};

// The kill switch each user's own state.db holds, by profile folder.
function localStops(home) {
  const root = join(home, '.orbeline', 'profiles');
  const out = {};
  for (const name of existsSync(root) ? readdirSync(root) : []) {
    const db = join(root, name, 'state.db');
    if (!existsSync(db)) continue;
    out[name] = sql(db, 'SELECT active, reason FROM kill_switch WHERE id = 1')[0] ?? null;
  }
  return out;
}

describe('a change of user in the real program', () => {
  let program, fake, opener, markets;

  before(async () => {
    fake = await startFakeBackendProgram(ANN_SCENARIO);
    // The venues' stand-in also answers the online probe, which the gate waits for.
    markets = await startFakeMarkets();
    opener = browserOpener();
    program = await startProgram({
      env: { ...opener.env, VORN_COGNITO_DOMAIN: fake.url, VORN_API_BASE: fake.url, ORBELINE_PUBLIC_HOSTS_BASE: `${markets.url}/` },
    });
    await signIn(program, opener, { code: 'CODE-ANN', email: ANN.email });
  });
  after(async () => {
    await program?.stop();
    await fake?.close();
    await markets?.close();
    opener?.remove();
  });

  test("A's stop and data stay A's when B signs in", async () => {
    const { session } = program;
    await throughFirstRun(session, '[data-testid=status-bar]');
    await until(async () => (await fake.requests()).some((r) => r.path === '/live/ticket'));

    // A halts trading from the keyboard; the backend keeps the stop waiting.
    await session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('k').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await until(async () => (await fake.requests()).some((r) => r.method === 'POST' && r.path === '/state/kill-switch'));
    await until(() => visibleText(program, '[data-testid=status-kill-switch]'));
    const annStops = localStops(program.home);
    const [annProfile] = Object.keys(annStops);
    assert.deepEqual(Object.keys(annStops), [annProfile]);
    assert.equal(annStops[annProfile]?.[0], 1);

    // A signs out through the account dialog.
    await session.executeScript(`document.querySelector('[aria-label="Signed in as ${ANN.email}"]').click()`);
    const clickButton = (text) =>
      until(() =>
        session.executeScript(
          `const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0] && e.getClientRects().length > 0);
           if (b) b.click();
           return !!b;`,
          text,
        ),
      );
    await clickButton('Sign out');
    await clickButton('Yes, sign out');
    await until(() => session.executeScript(`return !!document.querySelector('[data-testid=sign-in-screen]')`));

    // B's backend from here on: a new scenario and an empty record.
    await fake.setScenario(BOB_SCENARIO);
    await fake.reset();
    await signIn(program, opener, { code: 'CODE-BOB', email: BOB.email });
    await fetch(`${fake.url}/__fake/release`, { method: 'POST' });
    await throughFirstRun(session, '[data-testid=status-bar]');

    // The socket opens with a ticket fetched for B: the fake admits only tickets it issued since the
    // reset, and refuses any other.
    await until(async () => (await fake.requests()).some((r) => r.kind === 'ws-open' && r.path === '/live'));
    await until(async () => (await fake.requests()).some((r) => r.method === 'GET' && r.path === '/state/kill-switch'));
    await until(async () => (await fake.requests()).some((r) => r.method === 'GET' && r.path === '/state/approval-config'));

    // B's bell shows B's notice.
    await until(async () => {
      const bell = await inPage(session, `return document.body.innerText.includes('1 new notice') || !!document.querySelector('[aria-label="1 new notice"]');`);
      return bell.ok && bell.v;
    });
    await session.executeScript(`document.querySelector('[aria-label="1 new notice"]').click()`);
    await until(() => session.executeScript(`return document.body.innerText.includes('Only for Bob')`));
    assert.equal(await session.executeScript(`return document.body.innerText.includes('Only for Ann')`), false);
    await saveScreenshot(session, 'desktop-user-change-bell-b');

    const toBob = await fake.requests();
    // Everything from B's sign-in on carries B's token (what A's signed-out page still had in flight
    // lies before it) and writes no stop and no risk limits into B's account.
    const signedIn = toBob.findIndex((r) => r.method === 'POST' && r.path === '/oauth2/token');
    assert.ok(signedIn >= 0);
    const http = toBob.slice(signedIn + 1).filter((r) => r.kind === 'http');
    assert.ok(http.length > 0);
    for (const r of http) assert.equal(r.headers?.authorization, 'Bearer at-bob', `${r.method} ${r.path}`);
    const writes = http.filter((r) => r.method === 'POST' && (r.path === '/state/kill-switch' || r.path === '/state/risk-settings'));
    assert.deepEqual(writes.map((r) => `${r.method} ${r.path} ${JSON.stringify(r.body)}`), []);
    // Every /live socket since A left was opened with a ticket issued to B's token.
    const where = (r) => `${toBob.indexOf(r)} ${r.kind} ${r.method ?? ''} ${r.path} ${r.headers?.authorization ?? ''} ${r.headers?.['sec-websocket-protocol'] ?? ''} ${r.ticket ?? ''}`;
    assert.deepEqual(toBob.filter((r) => r.kind === 'ws-refused').map((r) => r.path), [], `B signed in at ${signedIn}:\n${toBob.filter((r) => /ticket|agent|live|token/.test(r.path)).map(where).join('\n')}`);
    const bobTickets = new Set(http.filter((r) => r.path === '/live/ticket').map((r) => r.ticket));
    const sockets = toBob.filter((r) => r.kind === 'ws-open' && r.path === '/live');
    assert.ok(sockets.length > 0);
    for (const r of sockets) {
      const [scheme, ticket] = String(r.headers['sec-websocket-protocol']).split(',').map((p) => p.trim());
      assert.equal(scheme, 'bearer');
      assert.ok(bobTickets.has(ticket), `a /live socket opened with ticket ${ticket}, not one of B's`);
    }
    assert.equal(await visibleText(program, '[data-testid=status-kill-switch]'), null);

    // B's refreshes read B's own state.db: A's stop is still set in A's, and B's holds none.
    const stops = localStops(program.home);
    assert.deepEqual(stops[annProfile], annStops[annProfile]);
    const others = Object.keys(stops).filter((name) => name !== annProfile);
    assert.equal(others.length, 1, JSON.stringify(stops));
    assert.notEqual(stops[others[0]]?.[0], 1);
  });
});
