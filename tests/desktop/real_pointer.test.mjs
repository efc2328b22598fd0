// The frameless window under a real window manager (openbox), driven with real X pointer and key
// events (xdotool), as a user's hand drives it: every click acts where it lands, only the drag
// strip and the header's free area move the window, menus and dialogs take their clicks.
// WebDriver clicks skip the window system, so they cannot show a press that starts a window move.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startStandIns } from '../../scripts/demo.mjs';
import { demoBackendScenario } from '../fakes/demoScenario.mjs';
import { makeSigningKey } from '../fakes/minisign.mjs';
import { clickAt, geometry, invoke, present, processesOf, saveScreenshot, sizeWindow, startProgram, target, typeText, until, windowOf, xdotool } from './harness.mjs';

describe('the window and its first screen under a window manager', () => {
  let program;
  before(async () => {
    program = await startProgram({ windowManager: true });
  });
  after(async () => program?.stop());

  test('the language chooser leaves the drag strip and the window buttons usable: the strip moves the window, Close ends the program', async () => {
    const id = await windowOf(program);
    // The strip of whichever first screen is up (the chooser's, or the gate's under it): none covers it.
    await until(() => present(program, '[data-testid=language-chooser]'));
    const press = await until(() => target(program, '[data-window-drag-region] > div'));
    assert.ok(await until(() => target(program, '[data-window-drag-region] button[aria-label=Close]')), 'the Close button is not covered');
    await saveScreenshot(program.session, 'language-chooser-window-controls');

    const start = geometry(program, id);
    const from = { x: start.x + 200, y: start.y + press.y };
    xdotool(program.display, 'mousemove', '--sync', from.x, from.y);
    xdotool(program.display, 'mousedown', 1);
    // The move starts once the page has asked for it; motion until the window has followed.
    await until(() => {
      xdotool(program.display, 'mousemove', '--sync', from.x + 121, from.y + 80);
      xdotool(program.display, 'mousemove', '--sync', from.x + 120, from.y + 80);
      const now = geometry(program, id);
      return now.x === start.x + 120 && now.y === start.y + 80;
    });
    xdotool(program.display, 'mouseup', 1);
    const moved = geometry(program, id);

    // A click on a language selects it and moves nothing.
    const german = await until(() => target(program, '[data-testid=language-chooser] [data-language=de]'));
    xdotool(program.display, 'mousemove', '--sync', moved.x + german.x, moved.y + german.y);
    xdotool(program.display, 'click', 1);
    await until(() => present(program, '[data-testid=language-chooser] [data-language=de][aria-selected=true]'));
    xdotool(program.display, 'mousemove', '--sync', moved.x + 40, moved.y + 300);
    assert.deepEqual(geometry(program, id), moved);

    // The window buttons speak the chosen language now: the last one closes.
    const close = await until(() => target(program, '[data-window-drag-region] button:last-child'));
    xdotool(program.display, 'mousemove', '--sync', moved.x + close.x, moved.y + close.y);
    xdotool(program.display, 'click', 1);
    await until(() => processesOf(program.home, 'orbeline-gui').length === 0);
  });
});

describe('the workstation under a window manager', () => {
  let dir, demo, program, id, home;
  const css = (selector, text = null) => until(() => target(program, selector, text));
  const click = (at) => clickAt(program, id, at);
  // Clicks, waits for what the click does, moves the pointer away and (when given) clicks a
  // neutral point: the window stays where it was. A press that started a window move would make
  // the window follow the pointer.
  const clickStill = async (at, effect, neutral = null) => {
    const before = await click(at);
    await until(effect);
    xdotool(program.display, 'mousemove', '--sync', before.x + Math.max(10, at.x - 180), before.y + at.y + 140);
    if (neutral) {
      xdotool(program.display, 'mousemove', '--sync', before.x + neutral.x, before.y + neutral.y);
      xdotool(program.display, 'click', 1);
    }
    assert.deepEqual(geometry(program, id), before, 'the window did not move');
  };
  const visible = (selector) =>
    program.session.executeScript(
      'const el = document.querySelector(arguments[0]); return !!el && el.getClientRects().length > 0;',
      selector,
    );

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-pointer-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    // A second account, so that the switcher has something to switch to; a long account name and
    // an offered update, so that the header reaches its overflow level at the window's least width
    // once God State puts its chip there too. The update's package is missing: its install fails.
    const scenario = demoBackendScenario();
    const [paper] = scenario.exchanges.accounts;
    paper.name = 'Paper Trading Desk';
    scenario.exchanges.accounts.push({ ...paper, accountId: 'demo-swing', name: 'Swing' });
    const key = makeSigningKey();
    const pkg = join(dir, 'orbeline-2.3.69.tar.gz');
    writeFileSync(pkg, 'not published');
    const platform = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';
    const manifest = {
      version: '2.3.69',
      notes: 'Faster charts.',
      pub_date: '2026-12-01T10:00:00Z',
      platforms: { [platform]: { url: `${demo.backend}/missing/orbeline-2.3.69.tar.gz`, signature: await key.signFile(pkg, '2.3.69') } },
    };
    scenario.routes = [...(scenario.routes ?? []), { method: 'GET', path: '/latest.json', body: manifest }];
    await fetch(`${demo.backend}/__fake/scenario`, { method: 'POST', body: JSON.stringify(scenario) });
    home = demo.home;
    program = await startProgram({ env: { ...demo.vars, ORBELINE_UPDATE_PUBKEY: key.publicKey }, home, windowManager: true });
    id = await windowOf(program);
    // Through the first screens with real clicks.
    await click(await css('[data-testid=language-chooser] [data-language=en]'));
    await click(await css('[data-testid=language-chooser] [role=dialog] > button'));
    await until(async () => !(await present(program, '[data-testid=language-chooser]')));
    await click(await css('[data-testid=sign-in-screen] button', 'Sign in'));
    await click(await until(() => target(program, 'button', 'Got it, continue'), 120000));
    await click(await css('button', 'Skip tutorial'));
    await until(async () => (await target(program, '[data-tour=settings] button')) !== null);
  });
  // Each case starts on the bare workstation, whatever the one before left open.
  beforeEach(async () => {
    await until(async () => {
      if (!(await present(program, '[role=dialog], [role=menu]'))) return true;
      xdotool(program.display, 'key', 'Escape');
      return false;
    });
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the gear opens the settings; "Risk & Safety" opens its tab; the window stays put', async () => {
    await clickStill(await css('[data-tour=settings] button'), () => present(program, '[role=dialog] [data-settings-tab]'));
    const tab = await css('[role=dialog] [data-tab=risk]');
    const title = await css('[role=dialog] h2');
    await clickStill(tab, () => present(program, '[role=dialog] [data-settings-tab=risk]'), title);
    assert.equal(await present(program, '[role=dialog] [data-settings-tab=risk]'), true);
    await saveScreenshot(program.session, 'settings-risk-real-pointer');
  });

  // God State as the backend reports it: turned on elsewhere, it reaches the header at the next poll.
  const godState = (active) =>
    fetch(`${demo.backend}/state/god-mode`, {
      method: 'POST',
      body: JSON.stringify({ active, expires_at_ms: Date.now() + 15 * 60_000, reason: 'desk drill' }),
    });

  test('the settings stay open, on their tab, when God State puts its chip in the header and the window narrows to its least width', async () => {
    await clickStill(await css('[data-tour=settings] button'), () => present(program, '[role=dialog] [data-settings-tab]'));
    await clickStill(await css('[role=dialog] [data-tab=risk]'), () => present(program, '[role=dialog] [data-settings-tab=risk]'));
    await godState(true);
    await until(() => visible('[data-god-chip]'));
    assert.equal(await present(program, '[role=dialog] [data-settings-tab=risk]'), true, 'the settings stayed open as the chip came');
    await saveScreenshot(program.session, 'settings-over-god-state-chip');

    const { width, height } = geometry(program, id);
    const wide = await program.session.executeScript('return window.innerWidth;');
    await sizeWindow(program, id, 1100, height, 'return window.innerWidth === 1100;');
    assert.equal(await present(program, '[role=dialog] [data-settings-tab=risk]'), true, 'the settings stayed open as the header was laid out again');
    await saveScreenshot(program.session, 'settings-at-1100');
    xdotool(program.display, 'key', 'Escape');
    await until(async () => !(await present(program, '[role=dialog]')));
    await godState(false);
    await until(async () => !(await visible('[data-god-chip]')));
    // The next case reads where its button is: the page must be laid out at full width again
    // first, or the press lands where the narrow header had put it.
    await sizeWindow(program, id, width, height, `return window.innerWidth === ${wide};`);
    await until(async () => (await target(program, '[data-tour=settings] button')) !== null);
  });

  test('a failed "Download and install" keeps the update dialog with the error and a retry', async () => {
    await clickStill(await css('button[data-update-state=available]'), () => target(program, '[role=dialog] button', 'Download and install'));
    await clickStill(await css('[role=dialog] button', 'Download and install'), () => target(program, '[role=dialog] button', 'Retry'));
    const error = await program.session.executeScript(`return document.querySelector('[role=dialog] [role=alert]')?.textContent;`);
    assert.ok(error && error.length > 0, 'the error is shown');
    assert.equal(await present(program, 'button[data-update-state=error]'), true, 'the header keeps the update button');
    await saveScreenshot(program.session, 'update-install-failed');
  });

  test('the kill switch halts with its shortcut and "Resume All Trading (Disarm)" releases it with the mouse', async () => {
    xdotool(program.display, 'key', 'ctrl+shift+k');
    await clickStill(await css('[data-kill-state=on]'), () => target(program, '[role=dialog] button', 'Resume All Trading (Disarm)'));
    await clickStill(await css('[role=dialog] button', 'Resume All Trading (Disarm)'), () => target(program, '[role=dialog] button', 'Resume All Trading'));
    await clickStill(await css('[role=dialog] button', 'Resume All Trading'), () => present(program, '[data-kill-state=off]'));
    const status = await invoke(program, 'risk_kill_switch_status');
    assert.equal(status.v.active, false);
  });

  // Whether the element lies wholly inside the window and is the topmost thing near each of its
  // corners: nothing clips or covers it. A toast is a passing notice meant to lie above everything
  // (one left by an earlier step may still be showing) and does not count.
  const whole = (selector) =>
    program.session.executeScript(
      `const el = document.querySelector(arguments[0]);
       if (!el || el.getClientRects().length === 0) return 'not shown';
       const r = el.getBoundingClientRect();
       if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return 'clipped: ' + JSON.stringify(r);
       for (const [x, y] of [[r.left + 4, r.top + 4], [r.right - 4, r.top + 4], [r.left + 4, r.bottom - 4], [r.right - 4, r.bottom - 4]]) {
         const top = document.elementFromPoint(x, y);
         if (!top || (!el.contains(top) && !top.closest('[data-tone]'))) return 'covered at ' + x + ',' + y + ' by ' + (top ? top.outerHTML.slice(0, 200) : 'nothing');
       }
       return 'whole';`,
      selector,
    );

  test('the command palette opens the markets overlay; its tabs and close button take real presses', async () => {
    xdotool(program.display, 'key', 'ctrl+k');
    await until(async () => (await whole('[data-command-palette] [role=listbox]')) === 'whole');
    await until(() => present(program, '[data-command-palette] input:focus'));
    // The list scrolls: a search brings the entry into view, as a user finds it.
    await typeText(program, 'screener');
    await clickStill(await css('[data-command-palette] [data-command=open-screener]'), () => present(program, '[data-testid=screener-table]'));
    assert.equal(await whole('[data-testid=screener-overlay]'), 'whole');
    await clickStill(await css('[data-testid=screener-overlay] [role=tab]', 'Heatmap'), () => present(program, '[data-testid=heat-tile]'));
    assert.equal(await whole('[data-testid=screener-overlay]'), 'whole');
    await saveScreenshot(program.session, 'heatmap-real-pointer');
    // A tile opens its market and closes the overlay; the stage's ✕ brings the panels back.
    await clickStill(await css('[data-testid=heat-tile]'), () => present(program, '[data-testid=market-stage]'));
    assert.equal(await present(program, '[data-testid=screener-overlay]'), false);
    await clickStill(await css('[data-testid=stage-close]'), async () => !(await present(program, '[data-testid=market-stage]')));

    xdotool(program.display, 'key', 'ctrl+k');
    await until(() => present(program, '[data-command-palette] input:focus'));
    await typeText(program, 'heatmap');
    await clickStill(await css('[data-command-palette] [data-command=open-heatmap]'), () => present(program, '[data-testid=heat-tile]'));
    await clickStill(await css('[data-testid=screener-overlay] [role=tab]', 'Screener'), () => present(program, '[data-testid=screener-row]'));
    await clickStill(await css('[data-testid=screener-overlay] button[aria-label=Close]'), async () => !(await present(program, '[data-testid=screener-overlay]')));
  });

  test('the journal and a fill\'s detail open from the market panel; a note is typed and saved', async () => {
    await clickStill(await css('[data-testid=market-panel] [data-testid=open-journal]'), () => present(program, '[data-testid=journal-report]'));
    assert.equal(await whole('[role=dialog]'), 'whole');
    const range = () => program.session.executeScript(`return document.querySelector('[data-testid=journal-range]')?.textContent;`);
    const thisWeek = await range();
    await clickStill(await css('[data-testid=journal-header] button[aria-label="Previous week"]'), async () => (await range()) !== thisWeek);
    await clickStill(await css('[data-testid=journal-header] button[aria-label="Next week"]'), async () => (await range()) === thisWeek);
    xdotool(program.display, 'key', 'Escape');
    await until(async () => !(await present(program, '[role=dialog]')));

    await clickStill(await css('[data-testid=market-panel] [data-testid=fill-row]'), () => present(program, '[data-testid=fill-detail]'));
    assert.equal(await whole('[role=dialog]'), 'whole');
    await clickStill(await css('[data-testid=note-input]'), () => program.session.executeScript(`return document.activeElement?.dataset.testid === 'note-input';`));
    await typeText(program, 'Held too long.');
    await clickStill(await css('[data-testid=fill-detail] button', 'Save'), () => present(program, '[data-testid=saved-note]'));
    await saveScreenshot(program.session, 'fill-detail-real-pointer');
    const notes = await (await fetch(`${demo.backend}/__fake/requests`)).json();
    assert.ok(notes.some((r) => r.method === 'POST' && r.path === '/me/trade-notes' && r.body.reason === 'Held too long.'));
  });

  test('a position opens from its row; "Close position" and "Confirm close" put the close request in the composer', async () => {
    const row = await until(() => target(program, '[data-testid=holding-row]'), 120000);
    const symbol = await program.session.executeScript(`return document.querySelector('[data-testid=holding-row]').dataset.symbol;`);
    await clickStill(row, () => present(program, '[data-testid=position-dialog]'));
    assert.equal(await whole('[role=dialog]'), 'whole');
    await clickStill(await css('[data-testid=position-dialog] button', 'Close position'), () => present(program, '[data-testid=close-body]'));
    await saveScreenshot(program.session, 'position-close-real-pointer');
    await clickStill(await css('[role=dialog] button', 'Confirm close'), async () => !(await present(program, '[data-testid=position-dialog]')));
    const request = await until(() => program.session.executeScript(`return [...document.querySelectorAll('textarea')].map((t) => t.value).find((v) => v.startsWith('Close my')) ?? null;`));
    assert.ok(request.startsWith(`Close my ${symbol} position on `), request);
  });

  test('the account switcher\'s menu opens above the panels and switches the account', async () => {
    await clickStill(await css('[data-testid=account-switcher]'), () => target(program, '[data-testid=switcher-menu] [data-testid=switcher-row]'));
    await saveScreenshot(program.session, 'account-switcher-menu');
    const rows = await program.session.executeScript(
      `return [...document.querySelectorAll('[data-testid=switcher-menu] [data-testid=switcher-row]')].map((r) => r.textContent);`,
    );
    assert.equal(rows.length, 2, rows.join(' | '));
    // The one that is not active (no check mark).
    const other = await until(() =>
      program.session.executeScript(
        `const r = [...document.querySelectorAll('[data-testid=switcher-menu] [data-testid=switcher-row]')].find((e) => !e.querySelector('.text-accent'));
         if (!r) return null;
         const b = r.getBoundingClientRect();
         return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2), name: r.querySelector('span span').textContent };`,
      ),
    );
    await clickStill(other, () => target(program, '[data-testid=switch-confirm] button', 'Confirm & Switch Context'));
    const label = () => program.session.executeScript(`return document.querySelector('[data-testid=switcher-label]')?.textContent;`);
    await clickStill(await css('[data-testid=switch-confirm] button', 'Confirm & Switch Context'), async () => (await label()) === other.name);
  });
});
