// The sign-in service, faked for the fake backend: the hosted sign-in pages and the token endpoint.
//
//   GET  /login, GET /signup   records the PKCE challenge and redirects (302) to the redirect_uri
//                              (orbeline://auth/callback) with a new one-time `code`
//   POST /oauth2/token         grant_type=authorization_code: answers only for a code it issued, with a
//                              code_verifier whose SHA-256 (base64url) is that code's challenge;
//                              grant_type=refresh_token: a new access token for a refresh token it issued
//
// Scenario "signIn": { "user": { "email", "sub", "name" } }; without it the scenario's account user,
// else a built-in demo user.
//
// Control endpoint (never recorded): GET /__fake/sign-in  {pages: [{path, challenge, redirect}], exchanged: n}
import { createHash, randomBytes } from 'node:crypto';

export const CALLBACK = 'orbeline://auth/callback';
const DEFAULT_USER = { email: 'demo@orbeline.test', sub: 'demo-user', name: 'Demo Trader' };

const b64url = (text) => Buffer.from(text).toString('base64url');
const idToken = (claims) => `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify(claims))}.c2ln`;

function formOf(body) {
  if (typeof body === 'string') return new URLSearchParams(body);
  return new URLSearchParams();
}

export function createSignInService(getScenario) {
  let codes = new Map();
  let refreshTokens = new Set();
  let pages = [];
  let exchanged = 0;

  const user = () => {
    const s = getScenario() ?? {};
    return { ...DEFAULT_USER, ...(s.account?.user ?? {}), ...(s.signIn?.user ?? {}) };
  };

  function tokens() {
    const u = user();
    const refresh = `rt-${randomBytes(12).toString('hex')}`;
    refreshTokens.add(refresh);
    return {
      access_token: `at-${randomBytes(12).toString('hex')}`,
      refresh_token: refresh,
      expires_in: 3600,
      id_token: idToken({ email: u.email, sub: u.sub, name: u.name }),
    };
  }

  function page(path, url) {
    const challenge = url.searchParams.get('code_challenge') ?? '';
    const redirect = url.searchParams.get('redirect_uri') ?? '';
    pages.push({ path, challenge, redirect });
    if (redirect !== CALLBACK) return { status: 400, body: { error: 'invalid_request', detail: 'unknown redirect_uri' } };
    if (challenge === '' || url.searchParams.get('code_challenge_method') !== 'S256') {
      return { status: 400, body: { error: 'invalid_request', detail: 'a S256 code_challenge is required' } };
    }
    const code = randomBytes(16).toString('hex');
    codes.set(code, challenge);
    return { status: 302, body: undefined, headers: { location: `${CALLBACK}?code=${code}` } };
  }

  function token(body) {
    const form = formOf(body);
    const grant = form.get('grant_type');
    if (grant === 'refresh_token') {
      if (!refreshTokens.has(form.get('refresh_token') ?? '')) return { status: 400, body: { error: 'invalid_grant' } };
      const { refresh_token: _unused, ...fresh } = tokens();
      return { status: 200, body: fresh };
    }
    if (grant !== 'authorization_code') return { status: 400, body: { error: 'unsupported_grant_type' } };
    const code = form.get('code') ?? '';
    const challenge = codes.get(code);
    // A code is good for one exchange, whatever its outcome.
    codes.delete(code);
    const verifier = form.get('code_verifier') ?? '';
    if (challenge === undefined || createHash('sha256').update(verifier).digest('base64url') !== challenge) {
      return { status: 400, body: { error: 'invalid_grant' } };
    }
    exchanged += 1;
    return { status: 200, body: tokens() };
  }

  /** {status, body, headers} for a sign-in path, undefined for any other. */
  function http(method, url, body) {
    if (method === 'GET' && (url.pathname === '/login' || url.pathname === '/signup')) return page(url.pathname, url);
    if (method === 'POST' && url.pathname === '/oauth2/token') return token(body);
    return undefined;
  }

  return {
    http,
    control: { 'GET /__fake/sign-in': () => [200, { pages, exchanged }] },
    reset() {
      codes = new Map();
      refreshTokens = new Set();
      pages = [];
      exchanged = 0;
    },
  };
}
