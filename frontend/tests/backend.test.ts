import { afterEach, describe, expect, it } from 'vitest';
import { getBackendConfig, getCurrentUserEmail, setCurrentUserEmail, userHash, userScopedKey } from '../src/core/backend';
import { installFakeShell } from './support/fakeShell';
import { startFakeBackend } from './support/fakeBackend';

const PRODUCTION = 'https://api.orbeline.app/';

function store(entries: Record<string, string>) {
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
}

describe('getBackendConfig', () => {
  it.each([
    ['browser, nothing stored', false, {}, { mode: 'remote', apiBaseUrl: PRODUCTION, authToken: null }],
    ['desktop, nothing stored', true, {}, { mode: 'local', apiBaseUrl: null, authToken: null }],
    ['"local" wins in the browser', false, { 'orbeline.backend': 'local', 'orbeline.auth-token': 't' }, { mode: 'local', apiBaseUrl: null, authToken: null }],
    ['an https override gets its slash', true, { 'orbeline.backend': 'https://staging.example.com/api' }, { mode: 'remote', apiBaseUrl: 'https://staging.example.com/api/', authToken: null }],
    ['http to loopback is accepted', false, { 'orbeline.backend': 'http://127.0.0.1:4100/' }, { mode: 'remote', apiBaseUrl: 'http://127.0.0.1:4100/' }],
    ['http to localhost is accepted', false, { 'orbeline.backend': 'http://localhost:8080' }, { mode: 'remote', apiBaseUrl: 'http://localhost:8080/' }],
    // The bearer token must not travel in clear text to another machine.
    ['plain http elsewhere is ignored', false, { 'orbeline.backend': 'http://api.example.com' }, { mode: 'remote', apiBaseUrl: PRODUCTION }],
    ['a loopback look-alike is ignored', true, { 'orbeline.backend': 'http://127.0.0.1.evil.example/' }, { mode: 'local' }],
    ['user info does not hide the host', false, { 'orbeline.backend': 'http://127.0.0.1@evil.example/' }, { apiBaseUrl: PRODUCTION }],
    ['a scheme in capitals is ignored', false, { 'orbeline.backend': 'HTTPS://staging.example.com' }, { apiBaseUrl: PRODUCTION }],
    ['other schemes are ignored', true, { 'orbeline.backend': 'javascript:alert(1)' }, { mode: 'local' }],
  ])('%s', (_case, desktop, entries, expected) => {
    if (desktop) installFakeShell();
    store(entries);
    expect(getBackendConfig()).toMatchObject(expected);
  });

  it.each([
    ['the auth token first', { 'orbeline.auth-token': 'a', 'orbeline.session': '{"token":"b"}' }, 'a'],
    ['an empty auth token falls through to the session', { 'orbeline.auth-token': '', 'orbeline.session': '{"token":"b"}' }, 'b'],
    ['a session token that is not text is none', { 'orbeline.session': '{"token":5}' }, null],
    ['a broken session is ignored', { 'orbeline.session': '{token' }, null],
  ])('token: %s', (_case, entries, token) => {
    store(entries);
    expect(getBackendConfig().authToken).toBe(token);
  });

  it('reads storage at every call', () => {
    expect(getBackendConfig().mode).toBe('remote');
    localStorage.setItem('orbeline.backend', 'local');
    expect(getBackendConfig().mode).toBe('local');
  });
});

describe('per-user keys', () => {
  afterEach(() => setCurrentUserEmail(null));

  it('scopes keys by the e-mail hash and exposes the e-mail while set', () => {
    expect(userScopedKey('orbeline.model')).toBe('orbeline.model');
    setCurrentUserEmail('abc');
    expect(userScopedKey('orbeline.model')).toBe('orbeline.model.22ci');
    expect(window.__VORN_USER_EMAIL__).toBe('abc');
    setCurrentUserEmail(null);
    expect(getCurrentUserEmail()).toBeNull();
    expect('__VORN_USER_EMAIL__' in window).toBe(false);
    expect(userScopedKey('orbeline.model')).toBe('orbeline.model');
  });

  it.each([
    ['abc', '22ci'],
    ['', '0'],
    // 32-bit wrap-around of long texts, and the one value whose absolute value overflows.
    ['someone.with.a.long.address@example.com', Math.abs(javaHash('someone.with.a.long.address@example.com')).toString(36)],
    ['polygenelubricants', (2 ** 31).toString(36)],
  ])('hash of %j is %j', (email, expected) => {
    expect(userHash(email)).toBe(expected);
  });

  it('tells apart e-mails that differ only in case', () => {
    expect(userHash('Ada@Example.com')).not.toBe(userHash('ada@example.com'));
  });
});

function javaHash(text: string): number {
  let h = 0;
  for (const unit of text.split('').map((c) => c.charCodeAt(0))) h = Number(BigInt.asIntN(32, BigInt(h) * 31n + BigInt(unit)));
  return h;
}

describe('browser path against the fake backend', () => {
  it('a loopback override reaches the backend with the bearer token', async () => {
    const backend = await startFakeBackend({ routes: [{ method: 'GET', path: '/v1/ping', body: { ok: true } }] });
    try {
      store({ 'orbeline.backend': backend.url, 'orbeline.auth-token': 'tok-1' });
      const { apiBaseUrl, authToken } = getBackendConfig();
      const response = await fetch(new URL('v1/ping', apiBaseUrl ?? ''), { headers: { authorization: `Bearer ${authToken}` } });
      expect(await response.json()).toEqual({ ok: true });
      expect(backend.requests()).toMatchObject([{ path: '/v1/ping', headers: { authorization: 'Bearer tok-1' } }]);
    } finally {
      await backend.close();
    }
  });
});
