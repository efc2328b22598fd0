// Self-update in the real program, as the user does it: the page offers the fake release, the
// dialog installs it into an installation of the program, and the program restarts into it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { startFakeBackend } from '../fakes/backend.mjs';
import { startFakeMarkets } from '../fakes/markets.mjs';
import { makeSigningKey } from '../fakes/minisign.mjs';
import { browserOpener, clickThroughFirstRun, reportFailed, saveScreenshot, signIn, sleep, startProgram, throughFirstRun, throughTour, tokenRoute, until } from './harness.mjs';

const platform = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';
const VERSION = '2.3.69';

// An installation of the program under test, and a release of VERSION whose program records how
// it was started; its package is signed for `signedFor`. The download waits for `release()`.
async function setUp(signedFor) {
  const work = mkdtempSync(join(tmpdir(), 'orbeline-update-'));
  const installation = join(work, 'orbeline');
  mkdirSync(installation);
  writeFileSync(join(installation, '.orbeline-install'), '');
  copyFileSync(process.env.ORBELINE_GUI, join(installation, 'orbeline-gui'));
  chmodSync(join(installation, 'orbeline-gui'), 0o755);

  const release = join(work, 'release');
  mkdirSync(release);
  writeFileSync(join(release, '.orbeline-install'), '');
  writeFileSync(join(release, 'orbeline-gui'), `#!/bin/sh\nprintf '%s\\n' "$@" > "${work}/restarted.txt"\n`);
  chmodSync(join(release, 'orbeline-gui'), 0o755);
  const pkg = join(work, `orbeline-${VERSION}.tar.gz`);
  const tar = spawnSync('tar', ['czf', pkg, '-C', release, '.']);
  assert.equal(tar.status, 0, String(tar.stderr));

  const key = makeSigningKey();
  const fake = await startFakeBackend();
  const manifest = {
    version: VERSION,
    notes: 'Faster charts.\nFewer clicks.',
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { [platform]: { url: `${fake.url}/orbeline-${VERSION}.tar.gz`, signature: await key.signFile(pkg, signedFor) } },
  };
  await fetch(`${fake.url}/__fake/scenario`, {
    method: 'POST',
    body: JSON.stringify([
      { method: 'GET', path: '/latest.json', body: manifest },
      { method: 'GET', path: `/orbeline-${VERSION}.tar.gz`, file: pkg, held: true },
      tokenRoute(),
    ]),
  });
  // The update button is in the workstation's header, which the gate covers while nobody is signed
  // in or the online probe fails: sign in, and answer the probe from a stand-in resolver.
  const resolver = await startFakeMarkets();
  const opener = browserOpener();
  const program = await startProgram({
    binary: join(installation, 'orbeline-gui'),
    env: {
      ...opener.env,
      VORN_COGNITO_DOMAIN: fake.url,
      VORN_API_BASE: fake.url,
      ORBELINE_PUBLIC_HOSTS_BASE: `${resolver.url}/`,
      ORBELINE_UPDATE_ENDPOINT: `${fake.url}/latest.json`,
      ORBELINE_UPDATE_PUBKEY: key.publicKey,
    },
  });
  try {
    await signIn(program, opener);
  } catch (e) {
    await program.stop();
    await fake.close();
    await resolver.close();
    opener.remove();
    throw e;
  }
  const downloadAsked = async () =>
    (await (await fetch(`${fake.url}/__fake/requests`)).json()).some((r) => r.path === `/orbeline-${VERSION}.tar.gz`);
  return {
    work,
    installation,
    program,
    downloadAsked,
    release: () => fetch(`${fake.url}/__fake/release`, { method: 'POST' }),
    async tearDown() {
      await program.stop();
      await fake.close();
      await resolver.close();
      opener.remove();
      rmSync(work, { recursive: true, force: true });
    },
  };
}

const PILL = `button[title="Orbeline ${VERSION} is available"]`;
const buttonNamed = (text) => By.xpath(`//button[normalize-space()="${text}"]`);
const pills = (session) => session.findElements(By.css(PILL));
const pillText = async (session) => {
  const [pill] = await pills(session);
  return pill ? (await pill.getText()).trim() : null;
};

// Opens the offered update and presses "Download and install"; the dialog stays on the download.
async function startInstall(session) {
  await until(async () => (await pillText(session)) === `Update ${VERSION}`);
  // The signed-in user has no accounts: the tour starts by itself, and a press on the pill as it
  // comes would land on it.
  await throughTour(session);
  await clickThroughFirstRun(session, PILL);
  // The dialog fades in: its text counts as shown only once it is visible.
  const notes = /Faster charts\.\nFewer clicks\./;
  const dialog = await until(async () => {
    const [d] = await session.findElements(By.css('[role="dialog"]'));
    return d && notes.test(await d.getText()) ? d : null;
  });
  assert.match(await dialog.getText(), notes);
  await (await dialog.findElement(buttonNamed('Download and install'))).click();
  await until(async () => (await dialog.getText()).includes('Downloading update...'));
}

describe('updating the real program from its page', () => {
  let run;
  afterEach(async (t) => {
    await reportFailed(t);
    await run?.tearDown();
    run = null;
  });

  test('the offered release is installed, the old folder kept, and the program restarts into it', async () => {
    run = await setUp(VERSION);
    const { session } = run.program;
    await until(async () => (await pillText(session)) === `Update ${VERSION}`);
    await throughTour(session);
    await throughFirstRun(session, PILL);
    await saveScreenshot(session, 'desktop-update-available');

    await startInstall(session);
    await until(run.downloadAsked);
    assert.equal(await pillText(session), 'Downloading...');
    await saveScreenshot(session, 'desktop-update-downloading');

    // The old program ends as it starts the new one: the driver loses it, so only files are watched.
    await run.release();
    const args = await until(() => existsSync(join(run.work, 'restarted.txt')) && readFileSync(join(run.work, 'restarted.txt'), 'utf8'));
    assert.match(args, /--automation/);
    assert.match(readFileSync(join(run.installation, 'orbeline-gui'), 'utf8'), /restarted\.txt/);
    assert.equal(statSync(join(run.work, 'orbeline.previous', 'orbeline-gui')).size, statSync(process.env.ORBELINE_GUI).size);
    assert.ok(existsSync(join(run.work, 'orbeline.previous', '.orbeline-install')));
  });

  test('a package signed for another version ends in an error shown with a retry, the installation unchanged', async () => {
    run = await setUp('2.3.67');
    const { session } = run.program;
    await startInstall(session);
    await until(run.downloadAsked);
    await run.release();
    await until(async () => (await pillText(session)) === 'Update install failed');
    const [alert] = await session.findElements(By.css('[role="dialog"] [role="alert"]'));
    assert.ok(alert && (await alert.getText()).trim().length > 0, 'the dialog shows the error');
    assert.equal((await session.findElements(buttonNamed('Retry'))).length, 1);
    await saveScreenshot(session, 'desktop-update-failed');

    assert.equal(statSync(join(run.installation, 'orbeline-gui')).size, statSync(process.env.ORBELINE_GUI).size);
    assert.deepEqual(readdirSync(run.work).sort(), ['orbeline', `orbeline-${VERSION}.tar.gz`, 'release']);
    assert.deepEqual(readdirSync(run.installation).sort(), ['.orbeline-install', 'orbeline-gui']);
    assert.equal(existsSync(join(run.work, 'restarted.txt')), false);
  });
});
