// The account panel of the program as `make run` starts it: the demo paper account fills from
// /live, a pushed snapshot changes its equity, and an action of the Sentinel pushed on /live
// raises exactly one desktop notification.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { demoBackendScenario } from '../fakes/demoScenario.mjs';
import { buttonNamed, saveScreenshot, startProgram, startSessionBus, until, visibleText } from './harness.mjs';

const here = new URL('.', import.meta.url).pathname;
// The demo paper account's /live key (exchange, mode and its account id).
const KEY = 'binance#testnet#demo-paper';

describe('the account panel on the local stand-ins', () => {
  let dir, demo, program, bus, fakeNotify;
  const notes = () => {
    const file = join(dir, 'notes.jsonl');
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  };
  const backend = (path, body) =>
    fetch(`${demo.backend}${path}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
  const push = (message, channel) => backend('/__fake/live/push', channel ? { channel, message } : { message });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-dashboard-'));
    bus = await startSessionBus();
    fakeNotify = spawn('/usr/bin/python3', [join(here, '../fakes/notifications.py'), join(dir, 'notes.jsonl')], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await new Promise((resolve) => fakeNotify.stdout.once('data', resolve));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    program = await startProgram({ env: { ...demo.vars, DBUS_SESSION_BUS_ADDRESS: bus.address }, home: demo.home });
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    fakeNotify?.kill();
    bus?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the demo paper account fills from /live', async () => {
    // A first start: the language chooser, the gate's sign-in screen, then the risk welcome and the
    // tour, each answered as a newcomer would.
    await until(() => visibleText(program, '[data-testid=language-chooser]'));
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [data-language=en]'))).click();
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [role=dialog] > button'))).click();
    await until(async () => (await visibleText(program, '[data-testid=language-chooser]')) === null);
    await (await until(() => buttonNamed(program, 'Sign in'))).click();
    await (await until(() => buttonNamed(program, 'Got it, continue'), 120000)).click();
    await (await until(() => buttonNamed(program, 'Skip tutorial'))).click();
    await until(async () => (await buttonNamed(program, 'Skip tutorial')) === null);
    // The demo account becomes the active one (the header's switcher, when nothing chose it yet).
    const css = (sel) => program.session.findElements(By.css(sel)).then((l) => l[0] ?? null);
    await until(() => css('[data-testid=account-switcher-root]'), 120000);
    if (!(await css('[data-testid=equity-value]')) && !(await css('[data-testid=account-dashboard]'))) {
      await (await css('[data-testid=account-switcher]')).click();
      await (await until(() => css('[data-testid=switcher-row]'))).click();
      await (await until(() => buttonNamed(program, 'Confirm & Switch Context'))).click();
    }
    // The socket carries the account: its channels are held by the open panel.
    await until(async () => (await backend('/__fake/live/sockets')).some((s) => s.open && s.subscribed.includes(`account:${KEY}`)), 120000)
      .catch(async (e) => {
        await saveScreenshot(program.session, 'desktop-dashboard-failed');
        throw e;
      });
    const equity = await until(() => visibleText(program, '[data-testid=equity-value]'), 120000);
    // 10,000 as the snapshot says, give or take the re-pricing of the BTC held (at most 5 % of it).
    assert.match(equity, /^\$(9,9\d\d|10,0\d\d)\.\d\d$/);
    await saveScreenshot(program.session, 'desktop-dashboard');
  });

  test('a snapshot pushed on /live changes the equity shown', async () => {
    await push({ type: 'account', exchangeKey: KEY, full: false, data: { total_usd: 12345.67 } }, `account:${KEY}`);
    const equity = await until(async () => {
      const text = await visibleText(program, '[data-testid=equity-value]');
      return text && /^\$12,[2-4]\d\d\.\d\d$/.test(text) ? text : null;
    });
    assert.ok(equity);
    await saveScreenshot(program.session, 'desktop-dashboard-pushed');
  });

  test('a Sentinel action pushed on /live gives exactly one notification', async () => {
    const old = { timestamp: '2026-12-14T08:00:00Z', title: 'Watching BTC', type: 'scan' };
    const scenario = demoBackendScenario();
    await backend('/__fake/scenario', {
      ...scenario,
      sentinel: { sentinel: { exchange: 'binance', state: 'watching', cashMode: 'test' }, activity: [old] },
    });
    // The first activity list the page sees only sets the mark.
    await until(() => program.session.executeScript('return localStorage.getItem("orbeline_sentinel_notified_through") === arguments[0]', old.timestamp), 120000);

    const action = { timestamp: new Date().toISOString(), title: 'Closed BTC', detail: 'Took profit at the upper band. More to come.', type: 'action', pnlUsd: 12.4 };
    await push({ type: 'sentinel_activity', exchange: 'binance', data: action });
    await push({ type: 'sentinel_activity', exchange: 'binance', data: action });
    const later = { timestamp: new Date(Date.now() + 1000).toISOString(), title: 'Risk warning', type: 'note', severity: 'warning' };
    await push({ type: 'sentinel_activity', exchange: 'binance', data: later });
    await until(() => notes().some((n) => n.body.startsWith('Risk warning')));
    const closed = notes().filter((n) => n.body.startsWith('Closed BTC'));
    assert.deepEqual(closed.map((n) => [n.summary, n.body]), [['Didizaza Duvizeze · Binance paper (demo)', 'Closed BTC. Took profit at the upper band.']]);
  });
});
