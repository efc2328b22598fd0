import { describe, expect, it } from 'vitest';
import { buildApiKeyRequest, type ApiKeyFields } from '../src/exchanges/ApiKeyConnectForm';
import type { CatalogEntry } from '../src/exchanges/catalog';
import {
  analyzeServer, defaultAccountName, effectivePaper, elapsedText, exampleServer, mtTarget, platformsOf, sentPlatform,
} from '../src/exchanges/metaTrader';
import { mergeCatalog, venueConnectMeta, type VenueConnectMeta } from '../src/exchanges/venueConnectMeta';
import { pickerSections } from '../src/exchanges/VenuePicker';
import { detectBroker } from '../src/core/venues/catalog';
import { BUILTIN_VENUES } from '../src/exchanges/connections';

const meta = (id: string): VenueConnectMeta => venueConnectMeta[id] as VenueConnectMeta;

describe('the local venue table', () => {
  it('holds the 38 venues, each with a label, a category and a hint', () => {
    const ids = Object.keys(venueConnectMeta);
    expect(ids).toHaveLength(38);
    for (const id of ids) {
      expect(meta(id).label, id).not.toBe('');
      expect(['crypto', 'forex', 'stocks']).toContain(meta(id).category);
      expect(meta(id).hint, id).not.toBe('');
    }
  });

  it.each([
    // id, passphrase, plain third field, no secret, no paper, MetaTrader
    ['okx', true, false, false, false, false],
    ['coinbase', false, false, false, true, false],
    ['ctrader', true, true, true, false, false],
    ['tradelocker', true, true, true, false, false],
    ['hyperliquid', false, false, true, false, false],
    ['schwab', true, true, false, true, false],
    ['exness', false, false, false, false, true],
    ['mt4', false, false, false, false, true],
  ])('%s: fields and flags', (id, passphrase, plain, noSecret, noPaper, mt) => {
    const m = meta(id);
    expect(m.passphrase).toBe(passphrase);
    expect(m.passphraseSecret === false).toBe(plain);
    expect(Boolean(m.noApiSecret)).toBe(noSecret);
    expect(Boolean(m.noTestnet)).toBe(noPaper);
    expect(Boolean(m.supportsMt5 && m.mt5Only)).toBe(mt);
  });

  it('keeps every link on http or https', () => {
    for (const [id, m] of Object.entries(venueConnectMeta)) {
      for (const url of [m.url, m.testnetUrl].filter(Boolean)) expect(url, id).toMatch(/^https?:\/\//);
    }
  });
});

describe('mergeCatalog', () => {
  const entry = (e: Partial<CatalogEntry>): CatalogEntry => ({ id: 'x', ...e }) as CatalogEntry;

  it.each<[string, Partial<CatalogEntry>, Partial<VenueConnectMeta>]>([
    ['name and live link', { name: 'OKX Global', live: { url: 'https://okx.example/api', hint: 'Remote hint' } },
      { label: 'OKX Global', url: 'https://okx.example/api', hint: 'Remote hint' }],
    ['an entry without hidden makes the venue visible', {}, { hidden: undefined }],
    ['hidden', { hidden: true }, { hidden: true }],
    ['paper support none', { paper: { support: 'none' } }, { noTestnet: true }],
    ['paper support given', { paper: { support: 'full', url: 'https://demo.example' } }, { noTestnet: false, testnetUrl: 'https://demo.example' }],
    ['fields without api_secret', { fields: [{ key: 'api_key' }, { key: 'passphrase' }] }, { noApiSecret: true }],
    ['fields with api_secret', { fields: [{ key: 'api_key' }, { key: 'api_secret' }] }, { noApiSecret: false }],
    ['coming soon', { comingSoon: true }, { comingSoon: true }],
    ['broker examples', { brokerExamples: 'A, B' }, { brokerExamples: 'A, B' }],
  ])('%s', (_, remote, expected) => {
    const merged = mergeCatalog(venueConnectMeta, { okx: entry({ ...remote, id: 'okx' }) });
    expect(merged.okx).toMatchObject(expected);
  });

  it('leaves the local record alone without an entry or fields, and offers no catalogue-only venue', () => {
    const merged = mergeCatalog(venueConnectMeta, { hyperliquid: entry({ id: 'hyperliquid' }), newvenue: entry({ id: 'newvenue', name: 'New' }) });
    expect(merged.binance).toBe(venueConnectMeta.binance);
    expect(merged.hyperliquid?.noApiSecret).toBe(true);
    expect(merged.newvenue).toBeUndefined();
    expect(mergeCatalog(venueConnectMeta, {})).toEqual(venueConnectMeta);
  });

  it('keeps the local guide unless the catalogue brings one', () => {
    const guide = { steps: [{ kind: 'info', title: 'Remote step' }] };
    const merged = mergeCatalog(venueConnectMeta, { bybit: entry({ id: 'bybit', guide: { live: guide } }) });
    expect(merged.bybit?.guide?.live).toBe(guide);
    expect(merged.okx?.guide).toBeUndefined();
  });
});

describe('the venue picker', () => {
  const order = [...BUILTIN_VENUES];
  const ids = (filter: 'all' | 'crypto' | 'forex' | 'stocks', search = '', table = venueConnectMeta) =>
    pickerSections(table, order, filter, search).map((s) => [s.category, s.ids]);

  it('lists the supported, visible venues by category, MetaTrader and cTrader first in forex', () => {
    expect(ids('all')).toEqual([
      ['crypto', ['binance', 'bybit', 'okx', 'coinbase', 'kraken']],
      ['forex', ['mt5', 'mt4', 'ctrader', 'oanda', 'tradelocker', 'dxtrade']],
      ['stocks', ['alpaca', 'ibkr', 'tradier']],
    ]);
  });

  it.each<[string, 'all' | 'crypto' | 'forex' | 'stocks', string, Array<[string, string[]]>]>([
    ['a chip', 'stocks', '', [['stocks', ['alpaca', 'ibkr', 'tradier']]]],
    ['broker examples', 'all', 'ftmo', [['forex', ['mt5', 'mt4', 'ctrader']]]],
    ['id or label, trimmed and any case', 'all', '  OAND ', [['forex', ['oanda']]]],
    ['a search outside the chip', 'crypto', 'oanda', []],
    ['nothing', 'all', 'zzz', []],
  ])('filters by %s', (_, filter, search, expected) => {
    expect(ids(filter, search)).toEqual(expected);
  });

  it('offers only venues the service supports, in its order', () => {
    expect(pickerSections(venueConnectMeta, ['kraken', 'gemini', 'nosuch', 'binance'], 'all', '')).toEqual([
      { category: 'crypto', ids: ['kraken', 'gemini', 'binance'] },
    ]);
  });

  it('hides what the catalogue hides and shows what it reveals', () => {
    const table = mergeCatalog(venueConnectMeta, {
      binance: { id: 'binance', hidden: true } as CatalogEntry,
      exness: { id: 'exness', name: 'Exness' } as CatalogEntry,
    });
    expect(ids('all', '', table)[0]).toEqual(['crypto', ['bybit', 'okx', 'coinbase', 'kraken']]);
    expect(ids('forex', '', table)[0]?.[1]).toContain('exness');
  });
});

describe('MetaTrader server names', () => {
  it.each([
    // server, looks live, looks demo, MT4
    ['Exness-MT5Real7', true, false, false],
    ['ICMarketsSC-Demo', false, true, false],
    ['Broker-Live-Trial', false, false, false],
    ['XMGlobal-Real 1', true, false, false],
    ['FTMO-Server', false, false, false],
    ['Pepperstone-MT4-Contest', false, true, true],
    ['MetaTrader 4 Practice', false, true, true],
    ['', false, false, false],
  ])('%s', (server, live, demo, mt4) => {
    expect(analyzeServer(server)).toEqual({ looksLive: live, looksDemo: demo, isMt4: mt4 });
  });

  it.each([
    // chosen paper, server, backend verdict, saved as paper
    [true, 'Exness-MT5Real7', null, false],
    [false, 'ICMarketsSC-Demo', null, true],
    [true, 'Broker-Live-Trial', null, true],
    [false, 'Broker-Live-Trial', null, false],
    [true, 'Deriv-Server', 'live', false],
    [false, 'Deriv-Server', 'paper', true],
    [true, 'Deriv-Server', null, true],
  ] as const)('chosen paper %s with %s and verdict %s saves paper %s', (chosen, server, verdict, expected) => {
    expect(effectivePaper(chosen, analyzeServer(server), verdict)).toBe(expected);
  });

  it.each([
    // form venue, server, platform, saved venue, shown label
    ['mt5', 'Pepperstone-MT5-Live01', 'mt5', 'pepperstone', 'Pepperstone'],
    ['mt5', 'FTMO-Demo', 'mt5', 'mt5', 'FTMO'],
    ['mt5', 'Unknown-Live', 'mt5', 'mt5', 'MetaTrader 5 Broker'],
    ['exness', 'Pepperstone-Demo', 'mt5', 'exness', 'Exness'],
    ['mt4', 'ICMarketsSC-Demo01', 'mt4', 'icmarkets', 'IC Markets'],
  ] as const)('%s with %s connects as %s', (venue, server, platform, saved, label) => {
    const target = mtTarget(venue, meta(venue).label, server, platform);
    expect([target.venue, target.label]).toEqual([saved, label]);
  });

  it('chooses the platform, the example server and the account name', () => {
    expect(platformsOf('mt4', undefined)).toEqual(['mt4']);
    expect(platformsOf('mt5', undefined)).toEqual(['mt5']);
    expect(platformsOf('pepperstone', meta('pepperstone').terminals)).toEqual(['mt5', 'mt4', 'ctrader']);
    expect(sentPlatform('mt5', 'exness', analyzeServer('Exness-MT4Real'))).toBe('mt4');
    expect(sentPlatform('mt5', 'mt4', analyzeServer('X'))).toBe('mt4');
    expect(sentPlatform('mt5', 'exness', analyzeServer('Exness-MT5Real'))).toBe('mt5');
    expect(exampleServer('xm', 'mt4', true)).toBe('XMGlobal-Demo 3');
    expect(exampleServer('mt5', 'mt5', true)).toBeNull();
    expect(defaultAccountName('  ', detectBroker('Exness-MT5Real', 'mt5'))).toBe('Exness MT5');
    expect(defaultAccountName('', detectBroker('Nowhere-1', 'mt4'))).toBe('MetaTrader 4 account');
    expect(defaultAccountName(' Main ', detectBroker('Exness-MT5Real', 'mt5'))).toBe('Main');
    expect([elapsedText(0), elapsedText(61_999), elapsedText(600_000)]).toEqual(['0:00', '1:01', '10:00']);
  });
});

describe('the connection request of the API-key form', () => {
  const fields = (f: Partial<ApiKeyFields>): ApiKeyFields => ({ apiKey: '', apiSecret: '', passphrase: '', dxDomain: '', ...f });

  it.each<[string, string, Partial<ApiKeyFields>, boolean, string, Record<string, unknown>]>([
    ['API keys, paper, with a nickname', 'binance', { apiKey: ' k ', apiSecret: ' s ' }, true, ' Main ',
      { exchange: 'binance', api_key: 'k', api_secret: 's', testnet: true, scopes: ['read', 'trade'], accountName: 'Main' }],
    ['a passphrase venue, no nickname', 'okx', { apiKey: 'k', apiSecret: 's', passphrase: ' p ' }, false, '  ',
      { exchange: 'okx', api_key: 'k', api_secret: 's', passphrase: 'p', testnet: false, scopes: ['read', 'trade'] }],
    ['TradeLocker takes no secret', 'tradelocker', { apiKey: 'jwt', passphrase: '42' }, false, '',
      { exchange: 'tradelocker', api_key: 'jwt', api_secret: 'ndtqbbf-fbmxj', passphrase: '42', testnet: false, scopes: ['read', 'trade'] }],
    ['Hyperliquid takes a wallet', 'hyperliquid', { apiKey: '0xabc' }, true, '',
      { exchange: 'hyperliquid', api_key: '0xabc', api_secret: 'ndtqbbf-fbmxj', testnet: true, scopes: ['read', 'trade'] }],
    ['DXtrade with a domain', 'dxtrade', { apiKey: 'u', apiSecret: 'pw', passphrase: 'demo.dx.trade', dxDomain: ' brk ' }, true, '',
      { exchange: 'dxtrade', connection_type: 'dxtrade', api_key: 'u', api_secret: 'pw', passphrase: 'demo.dx.trade', testnet: true, scopes: ['read', 'trade'], dx_domain: 'brk' }],
    ['DXtrade without a domain', 'dxtrade', { apiKey: 'u', apiSecret: 'pw', passphrase: 's' }, false, '',
      { exchange: 'dxtrade', connection_type: 'dxtrade', api_key: 'u', api_secret: 'pw', passphrase: 's', testnet: false, scopes: ['read', 'trade'] }],
  ])('%s', (_, venue, f, paper, nickname, expected) => {
    expect(buildApiKeyRequest(venue, meta(venue), fields(f), paper, nickname)).toEqual(expected);
  });
});
