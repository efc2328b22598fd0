// The readers of the paper portfolio (shell rows and the cloud copy's fills) and of the Auto Mode
// report's answers, over random JSON: none throws, and what each hands on has the types the
// screens and the halt rely on.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LiveMessage } from '../src/core/live/client';

const live = vi.hoisted(() => ({ listeners: new Set<(m: LiveMessage) => void>() }));
vi.mock('../src/core/live/client', () => ({
  liveSocket: {
    onMessage(listener: (m: LiveMessage) => void) {
      live.listeners.add(listener);
      return () => live.listeners.delete(listener);
    },
  },
}));
const cloud = vi.hoisted(() => ({ fills: null as unknown, theses: null as unknown }));
vi.mock('../src/core/bridge/http', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../src/core/bridge/http')>()),
  webApiGetJson: async (path: string) => (path.startsWith('/state/fills') ? cloud.fills : cloud.theses),
}));

import { startCloudReport, sweep } from '../src/automode/cloudReport';
import { setRunDriverLoader, useAutoRunStore, type RunDriver } from '../src/automode/runStore';
import { fillsByExchange, getEquityHistory, getEquitySnapshot, listConditionalOrders, listPositions, recentFills } from '../src/core/bridge/portfolio';
import { resetReadReports } from '../src/core/schema';
import { bridgePaperMode } from '../src/core/bridge/sources';
import { resetUserStores } from '../src/core/userChange';
import { makeRun } from './support/autoMode';
import { installFakeShell, type FakeShell } from './support/fakeShell';

fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261214), numRuns: Number(process.env.FC_RUNS ?? 100) });

const json = fc.jsonValue({ maxDepth: 5 });
// Member names a plain object carries too: a record sent with them must not be read as its own.
const tricky = fc.constantFrom('toString', 'valueOf', '__proto__', 'constructor');
const row = (names: string[]) => fc.oneof(json, fc.dictionary(fc.oneof(fc.constantFrom(...names), tricky), fc.oneof(json, fc.dictionary(tricky, json))));
const rows = (names: string[]) => fc.oneof(json, fc.array(row(names), { maxLength: 6 }));

const FILL = ['id', 'exchange', 'symbol', 'side', 'qty', 'price', 'fee_usd', 'timestamp_ms', 'paper_mode', 'trigger_type', 'thesis'];
const isFiniteNumber = (v: unknown) => typeof v === 'number' && Number.isFinite(v);

let shell: FakeShell;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  resetUserStores();
  shell?.uninstall();
  warn.mockRestore();
});

function expectFill(f: Record<string, unknown>): void {
  for (const key of ['id', 'qty', 'price', 'fee_usd', 'timestamp_ms']) expect(isFiniteNumber(f[key]), key).toBe(true);
  for (const key of ['exchange', 'symbol', 'side']) expect(typeof f[key], key).toBe('string');
  expect(typeof f.paper_mode).toBe('boolean');
  expect(f.thesis === null || typeof f.thesis === 'string').toBe(true);
}

describe('the paper portfolio readers on random JSON', () => {
  it("the shell's positions, fills and conditional orders: never throw, amounts are numbers and symbols texts", async () => {
    shell = installFakeShell();
    await fc.assert(fc.asyncProperty(rows(FILL), rows(['symbol', 'qty', 'avg_price', 'opened_at_ms']), rows(['id', 'symbol', 'side', 'qty', 'trigger_price', 'trail_pct']), async (fills, positions, conditional) => {
      shell.handle('broker_recent_fills', () => fills);
      shell.handle('broker_list_positions', () => positions);
      shell.handle('list_conditional_orders', () => conditional);
      for (const f of await recentFills()) expectFill(f as unknown as Record<string, unknown>);
      for (const p of await listPositions()) {
        expect(typeof p.symbol).toBe('string');
        expect(isFiniteNumber(p.qty) && isFiniteNumber(p.avg_price)).toBe(true);
      }
      for (const o of await listConditionalOrders()) {
        expect(typeof o.symbol).toBe('string');
        expect(isFiniteNumber(o.qty)).toBe(true);
      }
    }));
  });

  it("the shell's equity history and snapshot: never throw, every figure a number", async () => {
    shell = installFakeShell();
    const snapshot = fc.oneof(json, fc.dictionary(fc.oneof(fc.constantFrom('cash_usd', 'total_equity_usd', 'position_count'), tricky), json));
    await fc.assert(fc.asyncProperty(rows(['timestamp_ms', 'equity_usd']), snapshot, async (history, snap) => {
      shell.handle('equity_history', () => history);
      shell.handle('risk_equity_snapshot', () => snap);
      for (const p of await getEquityHistory()) expect(isFiniteNumber(p.timestamp_ms) && isFiniteNumber(p.equity_usd)).toBe(true);
      const read = await getEquitySnapshot();
      if (read) for (const v of Object.values(read)) expect(isFiniteNumber(v)).toBe(true);
    }));
  });

  it("the cloud copy's fills and theses: never throw, every figure a number, at most the limit", async () => {
    const thesis = fc.dictionary(fc.oneof(fc.constantFrom('rationale', 'fill_symbol', 'fill_timestamp_ms'), tricky), json);
    const odd = fc.oneof(json, fc.dictionary(tricky, json));
    const fill = fc.record({
      timestamp_ms: fc.oneof(fc.integer(), json), paper_mode: fc.oneof(fc.boolean(), json),
      ...Object.fromEntries(['id', 'exchange', 'symbol', 'side', 'qty', 'price', 'fee_usd', 'trigger_type'].map((k) => [k, odd])),
    }, { requiredKeys: [] });
    await fc.assert(fc.asyncProperty(
      fc.oneof(json, fc.record({ fills: fc.oneof(rows(FILL), fc.array(fill, { maxLength: 6 })) })),
      fc.oneof(json, fc.record({ theses: fc.oneof(json, fc.array(fc.oneof(json, thesis), { maxLength: 4 })) })),
      fc.integer({ min: 1, max: 8 }),
      async (fills, theses, limit) => {
        cloud.fills = fills;
        cloud.theses = theses;
        const read = await recentFills(limit);
        expect(read.length).toBeLessThanOrEqual(limit);
        for (const f of read) expectFill(f as unknown as Record<string, unknown>);
        await fillsByExchange('okx', limit);
      },
    ));
  });
});

describe("the cloud copy's fills of the wrong shape", () => {
  it('keeps the readable fills of this mode, and reports the rest once', async () => {
    resetReadReports();
    const mode = bridgePaperMode();
    const fill = (more: Record<string, unknown>) => ({ id: 1, exchange: 'okx', symbol: 'BTC/USDT', side: 'buy', qty: 1, price: 100, fee_usd: 0, timestamp_ms: 5, paper_mode: mode, ...more });
    cloud.fills = {
      fills: [
        fill({ qty: '0.5', extra: { deep: { deeper: 1 } } }), null, fill({ symbol: null }), fill({ qty: 'lots' }), fill({ price: { toString: {} } }),
        fill({ timestamp_ms: 'yesterday' }), fill({ paper_mode: !mode, id: 9 }), fill({ id: 'x', side: 'sell', fee_usd: 'none' }),
      ],
    };
    cloud.theses = { theses: [{ rationale: 'breakout', fill_symbol: 'BTC/USDT', fill_timestamp_ms: 5 }] };
    const read = await recentFills(50);
    expect(read.map((f) => [f.id, f.side, f.qty, f.price, f.fee_usd, f.thesis])).toEqual([[1, 'buy', 0.5, 100, 0, 'breakout'], [0, 'sell', 1, 100, 0, 'breakout']]);
    await recentFills(50);
    expect(warn.mock.calls.map((c: unknown[]) => String(c[0])).filter((t: string) => t.includes('unreadable'))).toEqual(['[cloud fills] skipped 5 unreadable records']);
  });
});

describe('the Auto Mode report on random answers', () => {
  beforeEach(() => {
    shell = installFakeShell({ insomnia_run_save: () => null, insomnia_run_list: () => [] });
    // The engine itself is not under test: a run stays as the report leaves it.
    setRunDriverLoader(async () => ({ start: vi.fn(), stop: vi.fn(), reset: vi.fn() }) as unknown as RunDriver);
  });

  const flag = fc.oneof(fc.boolean(), json);
  const reportAnswer = fc.oneof(json, fc.record({ ok: flag, stop: flag }, { requiredKeys: [] }));

  it('a report answer never throws out of the sweep, and halts the run only when it was taken and says stop', async () => {
    await fc.assert(fc.asyncProperty(reportAnswer, async (answer) => {
      resetUserStores();
      useAutoRunStore.getState().register(makeRun());
      shell.handle('api_post', () => answer);
      await sweep();
      const asked = typeof answer === 'object' && answer !== null && !Array.isArray(answer) && answer.ok === true && answer.stop === true;
      expect(useAutoRunStore.getState().runs[0]!.phase).toBe(asked ? 'halted' : 'running');
    }));
  });

  it('a list of stop requests never throws, and halts the run only for a running entry of its id with a stop time', async () => {
    const entry = fc.oneof(json, fc.record({
      id: fc.oneof(fc.constant('run-1'), json), run_id: fc.oneof(fc.constant('run-1'), json),
      phase: fc.oneof(fc.constant('running'), json), stop_requested_at: fc.oneof(fc.integer(), json),
    }, { requiredKeys: [] }));
    const answer = fc.oneof(json, fc.record({ runs: fc.oneof(json, fc.array(entry, { maxLength: 5 })) }));
    await fc.assert(fc.asyncProperty(answer, async (reply) => {
      resetUserStores();
      useAutoRunStore.getState().register(makeRun());
      shell.handle('api_post', () => ({ ok: true }));
      let answered!: () => void;
      const read = new Promise<void>((resolve) => (answered = resolve));
      shell.handle('api_get', () => {
        answered();
        return reply;
      });
      const stop = startCloudReport();
      try {
        for (const listener of live.listeners) listener({ type: 'automode' });
        await read;
        // The rest of the read is promise steps only: one turn of the event loop ends it.
        await new Promise((resolve) => setTimeout(resolve, 0));
      } finally {
        stop();
      }
      const runs = typeof reply === 'object' && reply !== null && !Array.isArray(reply) && Array.isArray(reply.runs) ? reply.runs : [];
      const asks = runs.some((e) => {
        if (typeof e !== 'object' || e === null || Array.isArray(e)) return false;
        const id = typeof e.id === 'string' ? e.id : typeof e.run_id === 'string' ? e.run_id : undefined;
        return e.phase === 'running' && typeof e.stop_requested_at === 'number' && id === 'run-1';
      });
      expect(useAutoRunStore.getState().runs[0]!.phase).toBe(asks ? 'halted' : 'running');
    }));
  });
});
