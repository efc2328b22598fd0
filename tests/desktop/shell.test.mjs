import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { inPage, instanceListening, machineLock, processesOf, secondStart, sleep, startProgram, startSessionBus, until } from './harness.mjs';

const here = new URL('.', import.meta.url).pathname;

describe('the web view and the system plugins', () => {
  let program, bus, fakeNotify, work;
  const opened = () => (existsSync(join(work, 'opened.txt')) ? readFileSync(join(work, 'opened.txt'), 'utf8') : '');

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'orbeline-shell-'));
    // A recording stand-in for xdg-open, found first on the PATH.
    writeFileSync(join(work, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${work}/opened.txt"\n`);
    chmodSync(join(work, 'xdg-open'), 0o755);
    bus = await startSessionBus();
    fakeNotify = spawn('/usr/bin/python3', [join(here, '../fakes/notifications.py'), join(work, 'notes.jsonl')], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await new Promise((resolve) => fakeNotify.stdout.once('data', resolve));
    program = await startProgram({
      env: { PATH: `${work}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
  });
  after(async () => {
    await program?.stop();
    fakeNotify?.kill();
    bus?.stop();
  });

  const invoke = (command, args) =>
    inPage(program.session, 'return await window.__ORBELINE_BRIDGE__.invoke(a[0], a[1]);', command, args);

  test('clipboard text round-trips through the shell', async () => {
    assert.deepEqual(await invoke('plugin:clipboard-manager|write_text', { text: 'BTC 64,210.5 ✓' }), { ok: true, v: null });
    assert.deepEqual(await invoke('plugin:clipboard-manager|read_text'), { ok: true, v: 'BTC 64,210.5 ✓' });
    assert.deepEqual(await invoke('plugin:clipboard-manager|read_image'), {
      ok: false,
      e: 'Command plugin:clipboard-manager|read_image not allowed by ACL',
    });
  });

  test('notifications reach the desktop service; permission needs no asking', async () => {
    assert.deepEqual(await invoke('plugin:notification|is_permission_granted'), { ok: true, v: true });
    assert.deepEqual(await invoke('plugin:notification|notify', { title: 'Sentinel', body: 'Closed BTC +$12.40' }), {
      ok: true,
      v: null,
    });
    const notes = readFileSync(join(work, 'notes.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(notes, [{ app: 'Orbeline', summary: 'Sentinel', body: 'Closed BTC +$12.40' }]);
  });

  test('a body from outside reaches the service as text: literal where it shows text, escaped where it renders markup', async () => {
    const body = "<b>x</b> & <a href='http://e'>y</a>";
    const last = () => JSON.parse(readFileSync(join(work, 'notes.jsonl'), 'utf8').trim().split('\n').at(-1));
    assert.deepEqual(await invoke('plugin:notification|notify', { title: 'Sentinel', body }), { ok: true, v: null });
    assert.equal(last().body, body);
    writeFileSync(join(work, 'notes.jsonl.caps'), 'body,body-markup');
    try {
      assert.deepEqual(await invoke('plugin:notification|notify', { title: 'Sentinel', body }), { ok: true, v: null });
      assert.equal(last().body, '&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&apos;http://e&apos;&gt;y&lt;/a&gt;');
    } finally {
      rmSync(join(work, 'notes.jsonl.caps'));
    }
  });

  test('the opener opens web, mail and phone links only', async () => {
    assert.deepEqual(await invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
      ok: false,
      e: 'Not allowed to open url file:///etc/passwd',
    });
    assert.deepEqual(await invoke('plugin:opener|open_url', { url: 'mailto:desk@orbeline.app' }), { ok: true, v: null });
    // A click on an outside link that opens a new tab goes to the system, not into the window.
    await program.session.executeScript(`
      const a = document.createElement('a');
      a.href = 'https://example.org/report?x=1'; a.target = '_blank'; a.id = 'outside'; a.textContent = 'report';
      a.style.cssText = 'position:fixed;top:100px;left:100px;z-index:99999;font-size:30px;background:#fff';
      document.body.appendChild(a);`);
    await program.session.findElement({ id: 'outside' }).click();
    await until(() => opened().includes('https://example.org/report?x=1'));
    assert.equal(opened(), 'mailto:desk@orbeline.app\nhttps://example.org/report?x=1\n');
    assert.equal(await program.session.executeScript('return location.protocol'), 'orbeline-app:');
  });

  test('zoom keys change nothing', async () => {
    const before = await program.session.executeScript('return [window.devicePixelRatio, window.innerWidth]');
    await program.session.executeScript(
      `const i = document.createElement('input'); i.id = 'after-zoom'; document.body.appendChild(i); i.focus();`);
    // Keys are handled in order: once the plain key after them has reached the page, so has any zoom.
    await program.session.actions().keyDown(Key.CONTROL).sendKeys('=').sendKeys('+').keyUp(Key.CONTROL).sendKeys('z').perform();
    await until(async () => (await program.session.executeScript("return document.getElementById('after-zoom').value")) === 'z');
    assert.deepEqual(await program.session.executeScript('return [window.devicePixelRatio, window.innerWidth]'), before);
  });

});

describe('the loading page', () => {
  let program, server, port;
  before(async () => {
    // The local front end's port is fixed: other runs on this machine must not answer on it meanwhile.
    port = await machineLock(join(tmpdir(), 'orbeline-local-front-end-5420.lock'));
    program = await startProgram();
  });
  after(async () => {
    server?.close();
    await program?.stop();
    port?.release();
  });

  test('stands in for an unreachable local front end and switches once it answers', async () => {
    await program.session.get('http://127.0.0.1:5420/');
    await until(async () => (await program.session.executeScript('return document.title')) === 'Orbeline');
    assert.equal(await program.session.executeScript('return !!window.__ORBELINE_BRIDGE__'), false);
    server = createServer((req, res) => res.end('<title>local front end</title><p>hi</p>'));
    await new Promise((r) => server.listen(5420, '127.0.0.1', r));
    await until(async () => (await program.session.executeScript('return document.title')) === 'local front end', 60000);
    // Whatever answers on that port never gets the bridge.
    assert.equal(await program.session.executeScript('return typeof window.__ORBELINE_BRIDGE__'), 'undefined');
  });
});

describe('restart', () => {
  let program;
  before(async () => {
    program = await startProgram();
  });
  after(async () => {
    for (const pid of processesOf(program.home, 'orbeline-gui')) process.kill(pid, 'SIGKILL');
    await program?.stop();
  });

  test('brings up a new running instance with a run log of its own', async () => {
    const logs = () => readdirSync(join(program.home, '.orbeline', 'logs')).filter((n) => n.startsWith('app-'));
    const [oldPid] = processesOf(program.home, 'orbeline-gui');
    await sleep(1100); // run logs are named by the second
    // The page's promise may or may not settle before the process is gone.
    program.session.executeScript("window.__ORBELINE_BRIDGE__.invoke('plugin:process|restart'); return 1;").catch(() => {});
    await until(() => {
      const pids = processesOf(program.home, 'orbeline-gui');
      return pids.length === 1 && pids[0] !== oldPid;
    });
    await until(() => logs().length === 2);
    // The new process holds the single-instance socket: a later start hands over and exits 0. It
    // claims the socket after writing its run log; a start before that would become the instance.
    await until(() => instanceListening(program.home));
    const later = secondStart(program, '--nothing');
    assert.equal(later.status, 0, `signal ${later.signal}, error ${later.error}, stderr: ${String(later.stderr ?? '').slice(-3000)}`);
    // A child the instance is starting just then (its web processes, the agent server) shows the
    // program's name until it runs its own: wait for one; a second instance would stay.
    await until(() => processesOf(program.home, 'orbeline-gui').length === 1);
  });
});

describe('a restart whose new program cannot be started', () => {
  let program, copy;
  before(async () => {
    // A copy of the program that is gone by the time it restarts: the spawn fails.
    copy = mkdtempSync(join(tmpdir(), 'orbeline-copy-'));
    copyFileSync(process.env.ORBELINE_GUI, join(copy, 'orbeline-gui'));
    chmodSync(join(copy, 'orbeline-gui'), 0o755);
    program = await startProgram({ binary: join(copy, 'orbeline-gui') });
    rmSync(join(copy, 'orbeline-gui'));
  });
  after(async () => {
    await program?.stop();
    rmSync(copy, { recursive: true, force: true });
  });

  test('reports the failure and keeps the running instance, which still takes later starts', async () => {
    const [pid] = processesOf(program.home, 'orbeline-gui');
    await until(() => instanceListening(program.home));
    const restarted = await inPage(program.session, "return await window.__ORBELINE_BRIDGE__.invoke('plugin:process|restart');");
    assert.equal(restarted.ok, false);
    assert.match(restarted.e, /orbeline-gui/);
    assert.doesNotMatch(restarted.e, /no longer takes later starts/);
    assert.deepEqual(processesOf(program.home, 'orbeline-gui'), [pid]);
    assert.equal(await instanceListening(program.home), true);
    const later = secondStart(program, '--nothing');
    assert.equal(later.status, 0, String(later.stderr ?? '').slice(-3000));
    assert.deepEqual(processesOf(program.home, 'orbeline-gui'), [pid]);
    assert.equal(await program.session.executeScript('return typeof window.__ORBELINE_BRIDGE__'), 'object');
  });
});
