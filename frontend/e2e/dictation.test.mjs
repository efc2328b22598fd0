// Dictation into the composer in Chromium with a fake microphone playing a test tone: the real
// worklet and socket against the fake backend's scripted transcriber, grey words then final text,
// a socket dropped mid-phrase whose audio is sent again, and a stop the server never answers.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, launchBrowser, saveScreenshot, serveDir, until } from './support.mjs';

/** Two seconds of a 440 Hz tone, 48 kHz 16-bit mono. */
function toneWav() {
  const rate = 48_000;
  const samples = rate * 2;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12_000), i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

const SCRIPT = {
  connections: [
    { events: [{ at: 3, type: 'interim', text: 'buy one' }, { at: 6, type: 'interim', text: 'buy one bitcoin' }, { at: 8, type: 'drop' }] },
    // "ready" waits for a release, so that the reconnecting microphone can be looked at.
    { events: [{ at: 10, type: 'interim', text: 'buy one bitcoin at' }, { at: 14, type: 'final', text: 'buy one bitcoin at market' }], stopText: 'please', holdReady: true },
  ],
};

describe('dictation in Chromium with a fake microphone', () => {
  let backend, server, browser, dir;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'orbeline-wav-'));
    const wav = join(dir, 'tone.wav');
    await writeFile(wav, toneWav());
    backend = await startFakeBackend({ scenario: { dictation: SCRIPT } });
    server = await serveDir(HARNESS_DIR);
    browser = await launchBrowser({
      args: [
        '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`,
        '--autoplay-policy=no-user-gesture-required',
      ],
    });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await backend?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  const openComposer = async (disclosed) => {
    const page = await browser.newPage();
    await page.addInitScript((api) => {
      window.__ORBELINE_CONFIG__ = { apiBase: api, siteBase: api };
      localStorage.setItem('orbeline.auth-token', 'tok-1');
      localStorage.setItem('orbeline.theme', 'dark');
    }, backend.url);
    await page.goto(`${server.url}/?fixture=composer${disclosed ? '&disclosed=1' : ''}`);
    return page;
  };
  const requests = async () => (await fetch(`${backend.url}/__fake/requests`)).json();
  const starts = async () => (await requests()).filter((r) => r.kind === 'ws-message' && r.path === '/dictation' && r.message?.type === 'start').length;

  it('writes grey words, then final text, and resends the phrase after a drop', async () => {
    const page = await openComposer(false);
    const box = page.locator('textarea[data-composer]');
    await box.fill('Note:');
    await saveScreenshot(page.locator('[data-composer-root]'), 'dictation-idle');
    await page.locator('[data-mic="idle"]').click();
    await page.locator('[data-voice-disclosure]').waitFor();
    await saveScreenshot(page, 'dictation-disclosure');
    await page.getByRole('button', { name: 'Allow & record' }).click();
    await page.locator('[data-mic="recording"]').waitFor();
    await page.locator('[data-interim]', { hasText: 'buy one' }).waitFor();
    assert.match(await box.inputValue(), /^Note: buy one/);
    await saveScreenshot(page.locator('[data-composer-root]'), 'dictation-recording-grey');
    // The drop: the microphone shows it reconnects until the new socket's "ready".
    await page.locator('[data-mic="recording"][data-reconnecting]').waitFor();
    // Released only once the new socket's "start" is held, or the release would find nothing held.
    await until(async () => (await starts()) === 2, 'the phrase sent again');
    await saveScreenshot(page.locator('[data-composer-root]'), 'dictation-reconnecting');
    await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
    await page.locator('[data-mic="recording"]:not([data-reconnecting])').waitFor();
    await page.waitForFunction(() => document.querySelector('textarea[data-composer]')?.value === 'Note: buy one bitcoin at market');
    assert.equal(await page.locator('[data-dictation-message]').count(), 0);
    await page.locator('[data-mic="recording"]').click();
    await page.locator('[data-mic="idle"]').waitFor();
    assert.equal(await box.inputValue(), 'Note: buy one bitcoin at market please');
    await saveScreenshot(page.locator('[data-composer-root]'), 'dictation-done');

    const log = await requests();
    const frames = (n) => log.filter((r) => r.kind === 'dictation-frame' && r.connection === n);
    assert.equal(frames(0).length, 8);
    assert.ok(frames(0).every((f) => f.bytes === 3200));
    // The unfinished phrase's audio comes again first on the new socket.
    assert.deepEqual(frames(1).slice(0, 8).map((f) => f.sha1), frames(0).map((f) => f.sha1));
    const texts = log.filter((r) => r.kind === 'ws-message' && r.path === '/dictation' && r.message?.type).map((r) => r.message.type);
    assert.deepEqual(texts, ['start', 'start', 'stop']);
    await page.close();
  });

  it('shows the spinner while the last words are written, and keeps the words when the server never finishes', async () => {
    await fetch(`${backend.url}/__fake/scenario`, {
      method: 'POST',
      body: JSON.stringify({ dictation: { connections: [{ events: [{ at: 3, type: 'final', text: 'sell half' }], silentStop: true }] } }),
    });
    const page = await openComposer(true);
    const box = page.locator('textarea[data-composer]');
    await page.locator('[data-mic="idle"]').click();
    await page.waitForFunction(() => document.querySelector('textarea[data-composer]')?.value === 'sell half');
    await page.locator('[data-mic="recording"]').click();
    await page.locator('[data-mic="finishing"]').waitFor();
    await saveScreenshot(page.locator('[data-composer-root]'), 'dictation-finishing');
    // Unanswered, the finishing ends by itself.
    await page.locator('[data-mic="idle"]').waitFor();
    assert.equal(await box.inputValue(), 'sell half');
    assert.equal(await page.locator('[data-dictation-message]').count(), 0);
    await page.close();
  });
});
