// A browser sign-in end to end: the page starts it, the system browser is asked to open the sign-in
// page, and a second start of the program with the callback link signs the user in through the
// fake sign-in service.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeBackend } from '../fakes/backend.mjs';
import { inPage, startProgram } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const idToken = (claims) => `${b64url('{"alg":"RS256"}')}.${b64url(JSON.stringify(claims))}.c2ln`;

async function until(check, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await check();
    if (v) return v;
    await sleep(200);
  }
  throw new Error('condition not reached');
}

describe('signing in through the browser', () => {
  let program, fake, work;
  const opened = () => (existsSync(join(work, 'opened.txt')) ? readFileSync(join(work, 'opened.txt'), 'utf8') : '');
  const tokenRequests = () => fake.requests().filter((r) => r.path === '/oauth2/token');
  const pageEvents = () => program.session.executeScript('return window.__authEvents');

  // A later start of the program, as the system starts it for a link: it hands the link over and ends.
  const secondStart = (...args) =>
    spawnSync(process.env.ORBELINE_GUI, args, {
      env: { ...process.env, HOME: program.home, XDG_RUNTIME_DIR: program.home, ASAN_OPTIONS: 'detect_leaks=0' },
      encoding: 'utf8',
      timeout: 60000,
    });

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'orbeline-sign-in-'));
    writeFileSync(join(work, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${work}/opened.txt"\n`);
    chmodSync(join(work, 'xdg-open'), 0o755);
    const answer = {
      access_token: 'at-SECRET',
      refresh_token: 'rt-SECRET',
      expires_in: 3600,
      id_token: idToken({ email: 'ada@example.com', sub: 'sub-ada', name: 'Ada Lovelace' }),
    };
    fake = await startFakeBackend({ scenario: [{ method: 'POST', path: '/oauth2/token', body: answer }] });
    program = await startProgram({
      env: { PATH: `${work}:${process.env.PATH}`, VORN_COGNITO_DOMAIN: fake.url, VORN_API_BASE: fake.url },
    });
    await inPage(
      program.session,
      `window.__authEvents = [];
       const bridge = window.__ORBELINE_BRIDGE__;
       for (const name of ['auth-changed', 'auth-error'])
         await bridge.listen(name, (payload) => window.__authEvents.push({ name, payload }));`,
    );
  });
  after(async () => {
    await program?.stop();
    await fake?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a callback link handed over by a second start signs the user in', async () => {
    const started = await inPage(program.session, "return await window.__ORBELINE_BRIDGE__.invoke('auth_sign_in', {});");
    assert.deepEqual(started, { ok: true, v: null });
    const page = new URL(await until(() => opened().trim()));
    const challenge = page.searchParams.get('code_challenge');
    assert.equal(page.searchParams.get('redirect_uri'), 'orbeline://auth/callback');

    const handedOver = secondStart('orbeline://auth/callback?code=CODE-SECRET-1');
    assert.equal(handedOver.status, 0, handedOver.stderr);

    const events = await until(async () => ((await pageEvents()) ?? []).length > 0 && (await pageEvents()));
    assert.equal(events.length, 1, JSON.stringify(events));
    assert.equal(events[0].name, 'auth-changed');
    assert.equal(events[0].payload.email, 'ada@example.com');
    assert.equal(events[0].payload.name, 'Ada Lovelace');

    // The code went to the token endpoint with the verifier of the challenge the page was sent.
    const [request] = tokenRequests();
    const form = new URLSearchParams(request.body);
    assert.equal(form.get('grant_type'), 'authorization_code');
    assert.equal(form.get('code'), 'CODE-SECRET-1');
    assert.equal(form.get('redirect_uri'), 'orbeline://auth/callback');
    assert.equal(createHash('sha256').update(form.get('code_verifier')).digest('base64url'), challenge);

    const session = await inPage(program.session, "return await window.__ORBELINE_BRIDGE__.invoke('auth_session', {});");
    assert.equal(session.ok, true);
    assert.equal(session.v.email, 'ada@example.com');
  });

  test('the same link again is refused, without a second exchange', async () => {
    const handedOver = secondStart('orbeline://auth/callback?code=CODE-SECRET-1');
    assert.equal(handedOver.status, 0, handedOver.stderr);
    const events = await until(async () => ((await pageEvents()) ?? []).length > 1 && (await pageEvents()));
    assert.deepEqual(events[1], {
      name: 'auth-error',
      payload: 'no PKCE verifier — was sign-in initiated from this process?',
    });
    assert.equal(tokenRequests().length, 1);

    const log = program.stderr();
    assert.match(log, /single-instance forwarded deep-link: orbeline:\/\/auth\/callback\?code=…/);
    assert.doesNotMatch(log, /SECRET/);
    assert.doesNotMatch(log, /ada@example\.com/);
  });
});
