// The sign-in service and the DNS resolver as the stand-ins serve them.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../backend.mjs';
import { startFakeMarkets } from '../markets.mjs';

const CALLBACK = 'orbeline://auth/callback';
const verifier = 'v'.repeat(43);
const challenge = createHash('sha256').update(verifier).digest('base64url');

describe('fake sign-in service', () => {
  let fake;
  before(async () => {
    fake = await startFakeBackend({ scenario: { signIn: { user: { email: 'ada@example.com', sub: 's-1', name: 'Ada' } } } });
  });
  after(() => fake.close());

  const page = (path, query) => fetch(`${fake.url}${path}?${new URLSearchParams(query)}`, { redirect: 'manual' });
  const token = (form) => fetch(`${fake.url}/oauth2/token`, { method: 'POST', body: new URLSearchParams(form).toString() });
  const codeOf = (res) => new URL(res.headers.get('location')).searchParams.get('code');

  for (const path of ['/login', '/signup']) {
    it(`${path} records the challenge and sends the browser to the program with a code`, async () => {
      const res = await page(path, { code_challenge: challenge, code_challenge_method: 'S256', redirect_uri: CALLBACK });
      assert.equal(res.status, 302);
      assert.match(res.headers.get('location'), /^orbeline:\/\/auth\/callback\?code=[0-9a-f]{32}$/);
      const record = await (await fetch(`${fake.url}/__fake/sign-in`)).json();
      assert.deepEqual(record.pages.at(-1), { path, challenge, redirect: CALLBACK });
    });
  }

  const refusals = [
    ['another redirect', { code_challenge: challenge, code_challenge_method: 'S256', redirect_uri: 'https://evil.example/' }],
    ['no challenge', { code_challenge_method: 'S256', redirect_uri: CALLBACK }],
    ['a plain challenge', { code_challenge: challenge, code_challenge_method: 'plain', redirect_uri: CALLBACK }],
  ];
  for (const [name, query] of refusals) {
    it(`refuses a sign-in page with ${name}`, async () => {
      assert.equal((await page('/login', query)).status, 400);
    });
  }

  it('exchanges a code once, and only with the verifier of its challenge', async () => {
    const code = codeOf(await page('/login', { code_challenge: challenge, code_challenge_method: 'S256', redirect_uri: CALLBACK }));
    const wrong = await token({ grant_type: 'authorization_code', code, code_verifier: 'w'.repeat(43) });
    assert.equal(wrong.status, 400);
    // A wrong verifier used the code up.
    const late = await token({ grant_type: 'authorization_code', code, code_verifier: verifier });
    assert.equal(late.status, 400);

    const fresh = codeOf(await page('/login', { code_challenge: challenge, code_challenge_method: 'S256', redirect_uri: CALLBACK }));
    const ok = await token({ grant_type: 'authorization_code', code: fresh, code_verifier: verifier });
    assert.equal(ok.status, 200);
    const tokens = await ok.json();
    const claims = JSON.parse(Buffer.from(tokens.id_token.split('.')[1], 'base64url').toString());
    assert.deepEqual([claims.email, claims.sub, claims.name], ['ada@example.com', 's-1', 'Ada']);
    assert.equal((await token({ grant_type: 'authorization_code', code: fresh, code_verifier: verifier })).status, 400);

    const refreshed = await token({ grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
    assert.equal(refreshed.status, 200);
    assert.equal((await token({ grant_type: 'refresh_token', refresh_token: 'rt-unknown' })).status, 400);
  });
});

describe('fake DNS resolver', () => {
  let fake;
  before(async () => {
    fake = await startFakeMarkets();
  });
  after(() => fake.close());

  const ask = () => fetch(`${fake.url}/doh/dns-query?name=example.com&type=A`, { headers: { accept: 'application/dns-json' } });

  it('answers in the DNS JSON form, and with the status it is given', async () => {
    const res = await ask();
    assert.equal(res.status, 200);
    assert.equal((await res.json()).Answer[0].name, 'example.com');
    await fetch(`${fake.url}/__fake/doh`, { method: 'POST', body: JSON.stringify({ status: 500 }) });
    assert.equal((await ask()).status, 500);
    await fetch(`${fake.url}/__fake/reset`, { method: 'POST' });
    assert.equal((await ask()).status, 200);
  });
});
