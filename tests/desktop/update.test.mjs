// Self-update in the real program: the page checks the fake release server, installs the signed
// package into an installation of the program, and the restart starts the new version.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeBackend } from '../fakes/backend.mjs';
import { makeSigningKey } from '../fakes/minisign.mjs';
import { inPage, startProgram } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const platform = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';

async function until(check, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = check();
    if (v) return v;
    await sleep(200);
  }
  throw new Error('condition not reached');
}

describe('self-update of the real program', () => {
  let program, fake, work, installation;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'orbeline-update-'));
    // An installation of the program under test.
    installation = join(work, 'orbeline');
    mkdirSync(installation);
    writeFileSync(join(installation, '.orbeline-install'), '');
    copyFileSync(process.env.ORBELINE_GUI, join(installation, 'orbeline-gui'));
    chmodSync(join(installation, 'orbeline-gui'), 0o755);

    // The release: a new "program" that records how it was started.
    const release = join(work, 'release');
    mkdirSync(release);
    writeFileSync(join(release, '.orbeline-install'), '');
    writeFileSync(join(release, 'orbeline-gui'), `#!/bin/sh\nprintf '%s\\n' "$@" > "${work}/restarted.txt"\n`);
    chmodSync(join(release, 'orbeline-gui'), 0o755);
    const pkg = join(work, 'orbeline-2.4.0.tar.gz');
    const tar = spawnSync('tar', ['czf', pkg, '-C', release, '.']);
    assert.equal(tar.status, 0, String(tar.stderr));

    const key = makeSigningKey();
    fake = await startFakeBackend();
    const manifest = {
      version: '2.4.0',
      notes: 'Faster charts.',
      pub_date: '2026-12-01T10:00:00Z',
      platforms: { [platform]: { url: `${fake.url}/orbeline-2.4.0.tar.gz`, signature: await key.signFile(pkg, '2.4.0') } },
    };
    await fetch(`${fake.url}/__fake/scenario`, {
      method: 'POST',
      body: JSON.stringify([
        { method: 'GET', path: '/latest.json', body: manifest },
        { method: 'GET', path: '/orbeline-2.4.0.tar.gz', file: pkg },
      ]),
    });
    program = await startProgram({
      binary: join(installation, 'orbeline-gui'),
      env: { ORBELINE_UPDATE_ENDPOINT: `${fake.url}/latest.json`, ORBELINE_UPDATE_PUBKEY: key.publicKey },
    });
  });
  after(async () => {
    await program?.stop();
    await fake?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const invoke = (command, args) =>
    inPage(program.session, 'return await window.__ORBELINE_BRIDGE__.invoke(a[0], a[1]);', command, args);

  test('the check finds the release, the install swaps it in, the restart starts it', async () => {
    const checked = await invoke('plugin:updater|check', {});
    assert.equal(checked.ok, true, checked.e);
    assert.equal(checked.v.version, '2.4.0');
    assert.equal(checked.v.body, 'Faster charts.');
    assert.equal(checked.v.currentVersion, '2.3.68');

    assert.deepEqual(await invoke('plugin:updater|download_and_install', { rid: checked.v.rid }), { ok: true, v: null });
    assert.match(readFileSync(join(installation, 'orbeline-gui'), 'utf8'), /restarted\.txt/);
    assert.ok(existsSync(join(work, 'orbeline.previous', 'orbeline-gui')));

    // The old program ends as it starts the new one: its driver may lose it before any answer.
    await inPage(program.session, "window.__ORBELINE_BRIDGE__.invoke('plugin:process|restart'); return null;").catch(() => {});
    const args = await until(() => existsSync(join(work, 'restarted.txt')) && readFileSync(join(work, 'restarted.txt'), 'utf8'));
    assert.match(args, /--automation/);
  });
});
