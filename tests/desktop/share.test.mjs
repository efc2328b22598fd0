import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { inPage, startProgram, startSessionBus, until } from './harness.mjs';

const here = new URL('.', import.meta.url).pathname;
const PIXEL_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const lines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').trim().split('\n').filter(Boolean) : []);

describe('sharing from the real window', () => {
  let program, bus, fileManager, work;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'orbeline-share-'));
    // A recording stand-in for xdg-open, found first on the PATH.
    writeFileSync(join(work, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${work}/opened.txt"\n`);
    chmodSync(join(work, 'xdg-open'), 0o755);
    bus = await startSessionBus();
    fileManager = spawn('/usr/bin/python3', [join(here, '../fakes/file_manager.py'), join(work, 'shown.jsonl')], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await new Promise((resolve) => fileManager.stdout.once('data', resolve));
    program = await startProgram({
      env: { PATH: `${work}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    // The folder is looked up on every call, so it can be named after the program has started.
    mkdirSync(join(program.home, '.config'), { recursive: true });
    writeFileSync(join(program.home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  });
  after(async () => {
    await program?.stop();
    fileManager?.kill();
    bus?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const invoke = (command, args) =>
    inPage(program.session, 'return await window.__ORBELINE_BRIDGE__.invoke(a[0], a[1]);', command, args);

  test('a picture is saved to Downloads, copied, and shown selected in the file manager', async () => {
    const downloads = join(program.home, 'Downloads');
    const saved = await invoke('save_share_image', { dataBase64: PIXEL_PNG, filename: 'BTC trade.png', copyImage: true });
    assert.deepEqual(saved, {
      ok: true,
      v: { path: join(downloads, 'BTC_trade.png'), dir: downloads, filename: 'BTC_trade.png', copied_image: true },
    });
    assert.deepEqual(readFileSync(join(downloads, 'BTC_trade.png')), Buffer.from(PIXEL_PNG, 'base64'));

    // The page's path goes the long way round; the file manager is shown the checked one.
    const shown = await invoke('reveal_share_media', { path: join(downloads, '..', 'Downloads', '.', 'BTC_trade.png') });
    assert.deepEqual(shown, { ok: true, v: null });
    const calls = lines(join(work, 'shown.jsonl')).map((l) => JSON.parse(l));
    assert.deepEqual(calls, [
      { method: 'ShowItems', uris: [`file://${realpathSync(join(downloads, 'BTC_trade.png'))}`] },
    ]);
    assert.deepEqual(await invoke('reveal_share_media', { path: join(program.home, '.config', 'user-dirs.dirs') }), {
      ok: false,
      e: 'path outside Downloads',
    });
  });

  test('links open through xdg-open; local files do not', async () => {
    assert.deepEqual(await invoke('open_external_url', { url: 'file:///etc/passwd' }), {
      ok: false,
      e: 'could not open browser: only http, https, mailto and tel links can be opened',
    });
    assert.deepEqual(await invoke('open_external_url', { url: 'https://orbeline.app/share/42?a=1&b=2' }), {
      ok: true,
      v: null,
    });
    // An empty list is truthy: wait for the line itself.
    const opened = await until(() => {
      const seen = lines(join(work, 'opened.txt'));
      return seen.length > 0 && seen;
    });
    assert.deepEqual(opened, ['https://orbeline.app/share/42?a=1&b=2']);
  });
});
