// A browser sign-in end to end: the page starts it, the system browser is asked to open the sign-in
// page, and a second start of the program with the callback link signs the user in through the
// fake sign-in service.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { startFakeBackend } from '../fakes/backend.mjs';
import { browserOpener, inPage, invoke, secondStart, signIn, startProgram, tokenRoute, until } from './harness.mjs';

describe('signing in through the browser', () => {
  let program, fake, opener;
  const tokenRequests = () => fake.requests().filter((r) => r.path === '/oauth2/token');
  const pageEvents = () => program.session.executeScript('return window.__authEvents');

  before(async () => {
    opener = browserOpener();
    fake = await startFakeBackend({ scenario: [tokenRoute()] });
    program = await startProgram({
      env: { ...opener.env, VORN_COGNITO_DOMAIN: fake.url, VORN_API_BASE: fake.url },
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
    opener?.remove();
  });

  test('a callback link handed over by a second start signs the user in', async () => {
    const page = await signIn(program, opener, { code: 'CODE-SECRET-1' });
    const challenge = page.searchParams.get('code_challenge');
    assert.equal(page.searchParams.get('redirect_uri'), 'orbeline://auth/callback');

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

    const session = await invoke(program, 'auth_session');
    assert.equal(session.ok, true);
    assert.equal(session.v.email, 'ada@example.com');
  });

  test('the same link again is refused, without a second exchange', async () => {
    const handedOver = secondStart(program, 'orbeline://auth/callback?code=CODE-SECRET-1');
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
