// The venue catalogue cache and the outbound addresses against the fake backend.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';

let backend: FakeBackend;
let catalog: typeof import('../src/exchanges/catalog');
let endpoints: typeof import('../src/core/endpoints');

const ENTRY = { id: 'okx', name: 'OKX Global', live: { url: 'https://okx.example/api' }, fields: [{ key: 'api_key' }, { key: 'passphrase' }] };

async function scenario(exchanges: unknown, routes: unknown[] = []): Promise<void> {
  await backend.scenario({ exchanges, routes });
}

function requests(path: string) {
  return backend.requests().filter((r) => r.kind === 'http' && r.path === path);
}

function state() {
  return catalog.useExchangeCatalog.getState();
}

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  catalog = await import('../src/exchanges/catalog');
  endpoints = await import('../src/core/endpoints');
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

beforeEach(async () => {
  await scenario({});
  catalog.resetCatalogModule();
  catalog.useExchangeCatalog.setState({ entries: {}, ctraderSignIn: false, loadedAt: null });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('load', () => {
  it('takes a version-1 catalogue, keys it by id and stores it, without a token', async () => {
    localStorage.setItem('orbeline.auth-token', 'tok');
    await scenario({ catalog: { ok: true, version: 1, exchanges: [{ id: 'okx', name: 'first' }, ENTRY, { name: 'no id' }], ctrader_oauth: true } });
    await state().load();
    expect(state().entries).toEqual({ okx: ENTRY });
    expect(state().ctraderSignIn).toBe(true);
    expect(state().loadedAt).not.toBeNull();
    expect(JSON.parse(localStorage.getItem('orbeline.exchange-catalog.v1')!)).toEqual({ entries: { okx: ENTRY } });
    expect(requests('/exchanges/catalog')[0]?.headers?.authorization).toBeUndefined();
  });

  it.each([
    ['another version', { catalog: { ok: true, version: 2, exchanges: [ENTRY] } }],
    ['not ok', { catalog: { ok: false, version: 1, exchanges: [ENTRY] } }],
    ['no list', { catalog: { ok: true, version: 1, exchanges: {} } }],
    ['a failed answer', { catalog: { ok: true, version: 1, exchanges: [ENTRY] }, catalogStatus: 503 }],
  ])('ignores %s and asks again next time', async (_name, exchanges) => {
    catalog.useExchangeCatalog.setState({ entries: { kraken: { id: 'kraken' } } });
    await scenario(exchanges);
    await state().load();
    await state().load();
    expect(state()).toMatchObject({ entries: { kraken: { id: 'kraken' } }, loadedAt: null, ctraderSignIn: false });
    expect(requests('/exchanges/catalog')).toHaveLength(2);
  });

  it('fetches at most once in five minutes', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-14T10:00:00Z'));
    await scenario({ catalog: { ok: true, version: 1, exchanges: [ENTRY] } });
    await state().load();
    vi.setSystemTime(new Date('2026-12-14T10:04:00Z'));
    await state().load();
    expect(requests('/exchanges/catalog')).toHaveLength(1);
    vi.setSystemTime(new Date('2026-12-14T10:06:00Z'));
    await state().load();
    expect(requests('/exchanges/catalog')).toHaveLength(2);
  });

  it('starts from the stored entries of the previous run, with cTrader sign-in off', async () => {
    localStorage.setItem('orbeline.exchange-catalog.v1', JSON.stringify({ entries: { okx: ENTRY } }));
    vi.resetModules();
    const fresh = await import('../src/exchanges/catalog');
    expect(fresh.useExchangeCatalog.getState()).toMatchObject({ entries: { okx: ENTRY }, ctraderSignIn: false, loadedAt: null });
    localStorage.setItem('orbeline.exchange-catalog.v1', '{');
    vi.resetModules();
    expect((await import('../src/exchanges/catalog')).useExchangeCatalog.getState().entries).toEqual({});
  });
});

describe('fetchStaticIps', () => {
  it('gives the built-in pair for an empty list and asks again, then keeps a fetched list', async () => {
    await scenario({ staticIps: [] });
    await expect(state().fetchStaticIps()).resolves.toEqual([...endpoints.BUILTIN_STATIC_IPS]);
    await scenario({ staticIps: ['198.51.100.1', '198.51.100.2'] });
    await expect(state().fetchStaticIps()).resolves.toEqual(['198.51.100.1', '198.51.100.2']);
    await expect(state().fetchStaticIps()).resolves.toEqual(['198.51.100.1', '198.51.100.2']);
    expect(requests('/exchanges/static-ip')).toHaveLength(1);
  });

  it('gives the built-in pair when the backend cannot be reached', async () => {
    await scenario({}, [{ method: 'GET', path: '/exchanges/static-ip', status: 500, body: { error: 'down' } }]);
    await expect(state().fetchStaticIps()).resolves.toEqual([...endpoints.BUILTIN_STATIC_IPS]);
  });
});
