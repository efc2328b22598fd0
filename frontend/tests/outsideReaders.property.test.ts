// The readers of settings and history from outside, over random JSON: none throws, and what each
// hands on has the types the screens and the money paths rely on.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { readModels } from '../src/account/models';
import { DEFAULT_APPROVAL_CONFIG, readApprovalConfig } from '../src/agent/approvalGate';
import { MIN_LIMIT_USD, parseSettings } from '../src/agent/riskSettings';
import { readReplayCandles } from '../src/charts/replay/store';
import { readAnswer } from '../src/markets/journal/report';

fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261214), numRuns: Number(process.env.FC_RUNS ?? 100) });

const json = fc.jsonValue({ maxDepth: 6 });
const limitKeys = fc.constantFrom('daily_loss_usd', 'max_single_trade_usd', 'max_exposure_usd', 'currency', 'daily_drawdown_usd');
const rule = fc.oneof(json, fc.dictionary(limitKeys, fc.oneof(json, fc.double(), fc.string())));

describe('readers of settings and history on random JSON', () => {
  it('risk settings: every limit a number at or above the minimum', () => {
    fc.assert(fc.property(fc.oneof(json, fc.record({ exchange_rules: fc.dictionary(fc.string(), rule), configured: json })), (raw) => {
      const read = parseSettings(raw);
      expect(typeof read.configured).toBe('boolean');
      for (const risk of Object.values(read.exchange_rules)) {
        for (const v of [risk.daily_loss_usd, risk.max_single_trade_usd, risk.max_exposure_usd]) {
          expect(Number.isFinite(v) && v >= MIN_LIMIT_USD).toBe(true);
        }
      }
    }));
  });

  it('approval settings: a flag of the wrong type never turns auto-approval on', () => {
    const keys = fc.constantFrom(...Object.keys(DEFAULT_APPROVAL_CONFIG));
    fc.assert(fc.property(fc.dictionary(keys, json), (raw) => {
      const read = readApprovalConfig(raw);
      expect(read.auto_approve).toBe(raw.auto_approve === true);
      expect(typeof read.enabled).toBe('boolean');
      for (const key of ['auto_approve_countdown_s', 'countdown_high_s', 'countdown_medium_s', 'countdown_critical_s', 'high_threshold_usd']) {
        expect(Number.isFinite(read[key])).toBe(true);
      }
    }));
  });

  it('replay history: only bars whose time and prices are numbers', () => {
    const cell = fc.oneof(fc.double(), fc.string(), json);
    fc.assert(fc.property(fc.oneof(json, fc.array(fc.oneof(json, fc.array(cell, { maxLength: 7 })), { maxLength: 12 })), (raw) => {
      for (const c of readReplayCandles(raw)) {
        for (const v of [c.time, c.open, c.high, c.low, c.close, c.volume]) expect(Number.isFinite(v)).toBe(true);
      }
    }));
  });

  it('journal reports: every figure a number', () => {
    const keys = fc.constantFrom('pnl', 'close_ts', 'entry', 'exit', 'symbol', 'who');
    const report = fc.record({ trades: fc.array(fc.oneof(json, fc.dictionary(keys, json)), { maxLength: 6 }), totals: json });
    fc.assert(fc.property(fc.oneof(json, report), (raw) => {
      const read = readAnswer({ ok: true, report: raw });
      for (const t of read?.report.trades ?? []) {
        expect(Number.isFinite(t.pnl) && Number.isFinite(t.close_ts)).toBe(true);
        expect(typeof t.symbol).toBe('string');
      }
    }));
  });

  it('model catalogue: every model named by a text', () => {
    const keys = fc.constantFrom('id', 'display', 'company', 'cloud', 'description', 'sortOrder', 'iconKey');
    fc.assert(fc.property(fc.oneof(json, fc.array(fc.oneof(json, fc.dictionary(keys, json)), { maxLength: 8 })), (raw) => {
      for (const m of readModels(raw)) {
        expect([m.slug, m.display, m.provider, m.cloud, m.description].every((v) => typeof v === 'string')).toBe(true);
        expect(Number.isFinite(m.sortOrder)).toBe(true);
      }
    }));
  });

  it('model catalogue: a model without its id is left out, members of the wrong type take their default', () => {
    expect(readModels([{ id: 'gpt-6', display: 5, company: 'OpenAI', sortOrder: 'first', iconKey: 3 }, { display: 'No id' }, null])).toEqual([
      { slug: 'gpt-6', display: 'gpt-6', provider: 'openai', cloud: '', description: '', sortOrder: 0 },
    ]);
  });

  it('replay history: a bar with a price that is no number is left out', () => {
    expect(readReplayCandles([[1000, 'x', 2, 1, 1.5, 3], [2000, 1, 2, 1, 1.5, 'n/a'], [3000, {}, 2, 1, 1.5]])).toEqual([
      { time: 2, open: 1, high: 2, low: 1, close: 1.5, volume: 0 },
    ]);
  });
});
