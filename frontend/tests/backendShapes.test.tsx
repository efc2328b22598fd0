// Backend data read by its shape: malformed catalogue entries, alert-channel settings and
// TradingView records go through the readers into the real views, which show what is readable,
// never throw, and report a skipped record once.
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILTIN_STATIC_IPS } from '../src/core/endpoints';
import { readList, resetReadReports } from '../src/core/schema';
import { CATALOG_STORAGE_KEY, readCatalogEntries, useExchangeCatalog } from '../src/exchanges/catalog';
import { HelpCenter } from '../src/exchanges/HelpCenter';
import { mergeCatalog, venueConnectMeta } from '../src/exchanges/venueConnectMeta';
import { AlertChannelSettings, TradingViewSettings } from '../src/shell/settings';
import { readChannels, readTradingViewEvents, readTradingViewTriggers } from '../src/shell/settings/alertApi';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { z } from '../src/core/zod';

// The seed the property suites share, so a run never fails on a new random case by chance.
fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261214), numRuns: Number(process.env.FC_RUNS ?? 100) });

/** A value nested `depth` objects deep. */
function deep(depth: number): unknown {
  let value: unknown = 'bottom';
  for (let i = 0; i < depth; i += 1) value = { inner: value };
  return value;
}

let warn: ReturnType<typeof vi.spyOn>;
const reports = () => warn.mock.calls.map((c: unknown[]) => String(c[0]));

beforeEach(() => {
  resetReadReports();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  useExchangeCatalog.setState({ fetchStaticIps: async () => [...BUILTIN_STATIC_IPS], load: async () => undefined, entries: {} });
});

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('catalogue entries', () => {
  const step = (title: string) => ({ kind: 'info', title });
  // entry for OKX, texts shown in its paper guide, texts not shown, reports
  it.each([
    ['a guide step that is null', { guide: { paper: { intro: 'Remote intro', steps: [null, step('Remote step')] } } },
      ['Remote intro', 'Remote step'], [], ['[exchangeCatalog guide steps] skipped 1 unreadable record']],
    ['an intro that is a number', { guide: { paper: { intro: 42, steps: [step('Remote step')] } } }, ['Remote step'], ['42'], []],
    ['steps that are not a list: the built-in guide stands', { guide: { paper: { intro: 'Remote intro', steps: 'soon' } } },
      ['Open the OKX test environment'], ['Remote intro'], []],
    ['members of the wrong type inside a step', { guide: { paper: { steps: [{ kind: 5, title: 'Typed step', detail: { x: 1 }, url: 9 }] } } },
      ['Typed step'], [], []],
    ['deep nesting', { name: deep(5000), guide: { paper: deep(5000) } }, ['Open the OKX test environment'], [], []],
    ['extra members', { guide: { paper: { steps: [{ ...step('Plain step'), script: '<img src=x>' }], extra: deep(50) } }, extra: [1, 2] },
      ['Plain step'], ['<img'], []],
  ])('%s', async (_name, entry, shown, hidden, reported) => {
    useExchangeCatalog.setState({ entries: readCatalogEntries([{ id: 'okx', ...entry }]) });
    render(<HelpCenter open onClose={() => undefined} initialSection="connect-exchange" initialVenue="okx" initialTab="paper" />);
    const okx = document.querySelector('[data-venue="okx"]') as HTMLElement;
    for (const text of shown) expect(within(okx).getAllByText(text, { exact: false }).length).toBeGreaterThan(0);
    for (const text of hidden) expect(okx.textContent).not.toContain(text);
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports()).toEqual(reported);
  });

  it('keeps at most 50 steps of a huge guide and reads a huge list of entries', () => {
    const entries = readCatalogEntries([
      { id: 'okx', guide: { live: { steps: Array.from({ length: 100_000 }, (_, i) => step(`Step ${i}`)) } } },
      ...Array.from({ length: 5_000 }, (_, i) => ({ id: `venue${i}` })),
    ]);
    expect(entries.okx?.guide?.live?.steps).toHaveLength(50);
    expect(Object.keys(entries)).toHaveLength(1000);
  });

  it('skips an entry without an id, reports it once however often it comes, and lays the rest over the local data', () => {
    const list = [{ name: 'No id' }, null, { id: 'exness', name: 3, brokerExamples: ['Exness', 7], comingSoon: 'yes', hidden: true }];
    const entries = readCatalogEntries(list);
    readCatalogEntries(list);
    expect(Object.keys(entries)).toEqual(['exness']);
    expect(reports()).toEqual(['[exchangeCatalog entries] skipped 2 unreadable records']);
    const merged = mergeCatalog(venueConnectMeta, entries).exness!;
    expect(merged).toMatchObject({ label: venueConnectMeta.exness!.label, brokerExamples: venueConnectMeta.exness!.brokerExamples, hidden: true });
    expect(merged.comingSoon).toBe(venueConnectMeta.exness!.comingSoon);
  });

  it('reads the copy stored by an earlier run the same way, so a bad entry does not come back at every start', async () => {
    localStorage.setItem(CATALOG_STORAGE_KEY, JSON.stringify({
      entries: { okx: { id: 'okx', guide: { paper: { intro: 5, steps: [null, step('Stored step')] } } }, bad: 'x' },
    }));
    vi.resetModules();
    const fresh = await import('../src/exchanges/catalog');
    expect(fresh.useExchangeCatalog.getState().entries).toEqual({
      okx: { id: 'okx', guide: { paper: { steps: [{ kind: 'info', title: 'Stored step' }] } } },
    });
  });
});

describe('alert-channel settings', () => {
  let shell: FakeShell;
  const mount = (channels: unknown) => {
    shell = installFakeShell({ api_get: () => channels });
    return render(<AlertChannelSettings />);
  };
  afterEach(() => shell.uninstall());

  it.each([
    ['a webhook whose address is not text counts as none', { webhook: { url: 42, secret: 's', enabled: true }, events: { alerts: true } }, false],
    ['wrong types inside a webhook fall back', { webhook: { url: 'https://h.example/in', secret: { s: 1 }, enabled: 'yes', last_status: [500] }, events: 'all' }, true],
    ['deep nesting and extra members', { webhook: { url: 'https://h.example/in', secret: 'whsec', enabled: true, more: deep(3000) }, events: deep(3000) }, true],
  ])('%s', async (_name, channels, withHook) => {
    mount(channels);
    await screen.findByText('Webhook');
    expect(screen.queryByText(/failed to render/)).toBeNull();
    if (withHook) {
      await waitFor(() => expect(screen.getByPlaceholderText('https://')).toHaveValue('https://h.example/in'), WAIT);
      expect(screen.getByText('Send a test alert')).toBeInTheDocument();
    } else {
      expect(screen.queryByText('Send a test alert')).toBeNull();
    }
  });

  it('reads wrong member types as their defaults', () => {
    expect(readChannels({ webhook: { url: 'https://h.example/in', secret: 1, enabled: 'on', last_status: {} }, events: { alerts: 'x', trades: true }, sent: 5 }))
      .toEqual({ webhook: { url: 'https://h.example/in', secret: '', enabled: false }, events: { trades: true } });
    expect(readChannels('nope')).toBeNull();
  });
});

describe('TradingView records', () => {
  let shell: FakeShell;
  afterEach(() => shell.uninstall());

  it('shows the readable events and triggers, skips the rest, and reports each list once', async () => {
    const events = [
      { id: 'e1', at: '2026-12-14T09:30:00Z', status: 'awaiting_approval', text: { html: '<b>x</b>' }, order: { side: 'buy', quantity: { n: 1 }, symbol: 'BTCUSDT' } },
      null,
      { at: 5, status: 'placed', text: 'no id' },
      { id: 7, at: [1], status: 9, text: 'Numbered id', outcome: { why: 1 }, order: 'x' },
      ...Array.from({ length: 1_000 }, (_, i) => ({ id: `bulk${i}`, at: 0, status: 'placed', text: 'bulk' })),
    ];
    const triggers = [{ id: 't1', label: ['Buy'] }, { label: 'no id' }, 'x', { id: 't2', label: 'Sell on alert', deep: deep(2000) }];
    shell = installFakeShell({
      api_get: (args) => {
        if (args?.path === '/tradingview/hook') return { url: 12 };
        if (args?.path === '/tradingview/events') return { events };
        return { triggers };
      },
    });
    render(<TradingViewSettings />);
    await waitFor(() => expect(document.querySelector('[data-event="e1"]')).not.toBeNull(), WAIT);
    const card = (id: string) => document.querySelector(`[data-event="${id}"]`) as HTMLElement;
    expect(card('e1')).toHaveTextContent('Waiting for your approval');
    expect(card('e1')).toHaveTextContent('Buy BTCUSDT on paper (demo)');
    expect(card('7')).toHaveTextContent('Numbered id');
    // The first 200 records are read, two of them unreadable.
    expect(document.querySelectorAll('[data-event]')).toHaveLength(198);
    expect(await screen.findByText('Sell on alert')).toBeInTheDocument();
    expect(document.querySelector('[data-trigger="t1"]')).not.toBeNull();
    expect(screen.getByText('Could not load your address. Try again in a moment.')).toBeInTheDocument();
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports().sort()).toEqual([
      '[tradingview events] skipped 2 unreadable records',
      '[tradingview triggers] skipped 2 unreadable records',
    ]);
  });
});

describe('a failing view', () => {
  it('shows its failure inside its own dialog frame', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { Modal } = await import('../src/core/window/Modal');
    const Broken = () => {
      throw new Error('broken view');
    };
    render(<><p>Window</p><Modal open onClose={() => undefined} title="Broken dialog"><Broken /></Modal></>);
    const dialog = screen.getByRole('dialog', { name: 'Broken dialog' });
    expect(within(dialog).getByRole('alert')).toHaveTextContent('Broken dialog failed to render');
    expect(screen.getByText('Window')).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Retry' }));
    expect(error).toHaveBeenCalled();
  });
});

describe('readers on random JSON', () => {
  const json = fc.jsonValue({ maxDepth: 6 });
  const listOfAnything = fc.array(fc.oneof(json, fc.dictionary(fc.constantFrom('id', 'guide', 'steps', 'intro', 'events', 'webhook', 'live', 'paper', 'fields'), json)), { maxLength: 8 });
  it.each([
    ['catalogue entries', (v: unknown) => readCatalogEntries(v)],
    ['TradingView events', (v: unknown) => readTradingViewEvents({ events: v })],
    ['TradingView triggers', (v: unknown) => readTradingViewTriggers({ triggers: v })],
    ['alert-channel settings', (v: unknown) => readChannels(v)],
    ['any list', (v: unknown) => readList(v, z.object({ id: z.string() }), 'any')],
  ])('%s never throw', (_name, read) => {
    fc.assert(fc.property(fc.oneof(json, listOfAnything), (value) => {
      read(value);
      read([value]);
    }));
  });

  it('catalogue entries read back as themselves once read', () => {
    fc.assert(fc.property(listOfAnything, (value) => {
      const once = readCatalogEntries(value);
      expect(readCatalogEntries(Object.values(JSON.parse(JSON.stringify(once))))).toEqual(once);
    }));
  });
});



describe('schemas under the content security policy', () => {
  const sources = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) ? [path] : [];
    });

  it('parse objects without compiling code (the policy refuses it and reports a violation)', () => {
    const compiled = vi.fn();
    vi.stubGlobal('Function', new Proxy(Function, {
      construct(target, args) {
        compiled(args);
        return Reflect.construct(target, args) as object;
      },
    }));
    try {
      const schema = z.object({ id: z.string(), size: z.number(), inner: z.object({ side: z.enum(['buy', 'sell']) }) });
      expect(schema.parse({ id: 'a', size: 1, inner: { side: 'buy' } })).toEqual({ id: 'a', size: 1, inner: { side: 'buy' } });
      expect(schema.safeParse({ id: 'a', size: 'x' }).success).toBe(false);
    } finally {
      vi.unstubAllGlobals();
    }
    expect(compiled).not.toHaveBeenCalled();
  });

  it('every module takes zod from the one place that configures it', () => {
    const root = join(__dirname, '../src');
    const direct = sources(root).filter((f) => !f.endsWith(join('core', 'zod.ts')) && /from 'zod'/.test(readFileSync(f, 'utf8')));
    expect(direct).toEqual([]);
  });
});
