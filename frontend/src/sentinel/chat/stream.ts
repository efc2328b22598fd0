// The entries of the Sentinel's live conversation: what it did (the feed), what it said, what the
// user told it and its answers, and the scans and stop moves noticed here from record changes.
import { isObject } from '../../core/bridge/http';
import type { SentinelRecord } from '../record';
import type { SentinelActivityItem } from '../store';
import { normalisePlan } from '../record';
import { runStartMs, shownCoin, timeMs, type FeedEntry } from '../screen/feed';
import { readHunter } from '../screen/model';
import { translate } from '../../core/i18n/store';
import { venueDisplayName } from '../../core/venues/catalog';

const LIFECYCLE: ReadonlyArray<[RegExp, RegExp | null, (m: RegExpExecArray) => string]> = [
  [/turned on$/i, /^watching\s+(\S+)$/i, (m) => translate('sentinel.life_on', '{name} turned on. Watching {exchange}.', { name: translate('sentinel.title', 'Didizaza Duvizeze'), exchange: venueDisplayName(m[1]!) })],
  [/turned off$/i, /^kept what it held$/i, () => translate('sentinel.life_off_kept', '{name} turned off. Kept what it held.', { name: translate('sentinel.title', 'Didizaza Duvizeze') })],
  [/turned off$/i, /^sold what it held$/i, () => translate('sentinel.life_off_sold', '{name} turned off. Sold what it held.', { name: translate('sentinel.title', 'Didizaza Duvizeze') })],
];

/** What the backend says of a turn on or off (in English), in the user's language; other texts as they came. */
export function activityText(a: Pick<SentinelActivityItem, 'title' | 'detail'>): string {
  const title = String(a.title ?? '').trim();
  const detail = String(a.detail ?? '').trim();
  for (const [head, tail, show] of LIFECYCLE) {
    if (!head.test(title)) continue;
    const m = tail?.exec(detail);
    if (m) return show(m);
  }
  return detail ? `${title}. ${detail}` : title;
}

export const STREAM_MAX = 80;
export const NOTICED_MAX = 60;
const THINKING_FRESH_MS = 180_000;

export type StreamEntry =
  | { kind: 'you'; at: number; text: string; images: number; files: number }
  | { kind: 'reply'; at: number; text: string }
  | { kind: 'paused'; at: number; text: string }
  | { kind: 'thinking'; at: number; step: string }
  | { kind: 'said'; at: number; text: string }
  | { kind: 'scan'; at: number; looked: number; coin: string; rise: number | null; needs: number; marketDown: boolean }
  | { kind: 'stop'; at: number; coin: string; price: number; locked: boolean }
  | ({ kind: FeedEntry['kind']; onlyChanges?: boolean } & Omit<FeedEntry, 'kind'>);

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const count = (v: unknown): number => (Array.isArray(v) ? v.length : num(v) ?? 0);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

interface Instruction { at: number; atText: string; text: string; images: number; files: number }

function instructions(record: SentinelRecord): Instruction[] {
  const log = Array.isArray(record.instructionLog) ? record.instructionLog : [];
  const all = [...log, record.instruction].filter(isObject).flatMap((i) => {
    const at = timeMs(i.at);
    return at === null ? [] : [{ at, atText: String(i.at), text: text(i.text), images: count(i.images), files: count(i.files) }];
  });
  const seen = new Set<string>();
  return all.filter((i) => (seen.has(i.atText) ? false : (seen.add(i.atText), true))).sort((a, b) => a.at - b.at);
}

function replies(record: SentinelRecord): Array<{ instructionAt: string; text: string }> {
  const list = Array.isArray(record.instructionReplies) ? record.instructionReplies : [];
  const out = list.filter(isObject).map((r) => ({ instructionAt: String(r.instructionAt ?? ''), text: text(r.text) }));
  const last = isObject(record.instruction) ? record.instruction : null;
  if (last && typeof last.reply === 'string' && last.reply) out.push({ instructionAt: String(last.at), text: last.reply });
  return out;
}

export function buildStream(
  record: SentinelRecord,
  activity: readonly SentinelActivityItem[],
  feed: readonly FeedEntry[],
  noticed: readonly StreamEntry[],
  now: number,
  ended = false,
): StreamEntry[] {
  const out: StreamEntry[] = [];
  const told = instructions(record);
  const answers = replies(record);
  for (const i of told) {
    out.push({ kind: 'you', at: i.at, text: i.text, images: i.images, files: i.files });
    const reply = answers.find((r) => r.instructionAt === i.atText);
    if (reply && reply.text) out.push({ kind: 'reply', at: i.at + 1, text: reply.text });
  }
  for (const e of feed) {
    if (e.kind === 'plan' && e.detail.type === 'said') {
      const words = e.detail.text.trim();
      const asked = e.detail.by !== 'sentinel' && told.some((i) => i.text.trim() === words && words !== '');
      out.push(asked ? { ...e, at: e.at + 3, onlyChanges: true } : { ...e });
    } else out.push({ ...e });
  }
  for (const a of activity) {
    if (a.type === 'action' || a.type === 'scan') continue;
    const at = timeMs(a.timestamp);
    if (at === null) continue;
    out.push({ kind: 'said', at, text: activityText(a) });
  }
  out.push(...noticed);
  const latest = told.at(-1);
  const paused = record.state === 'paused' || !!record.pausedReason;
  let tail: StreamEntry | null = null;
  if (paused && !ended && !record.endedAt) {
    const pausedAt = timeMs(record.pausedAt) ?? now;
    tail = { kind: 'paused', at: Math.max(pausedAt, latest ? latest.at + 2 : 0), text: record.pausedReason || 'user' };
  } else if (!ended && !record.endedAt) {
    const answered = latest ? answers.some((r) => r.instructionAt === latest.atText && r.text) : true;
    const working = isObject(record.working) ? record.working : null;
    const workingAt = timeMs(working?.at);
    if (latest && !answered) tail = { kind: 'thinking', at: latest.at + 2, step: text(working?.step) };
    else if (working && workingAt !== null && now - workingAt < THINKING_FRESH_MS) tail = { kind: 'thinking', at: workingAt, step: text(working.step) };
  }
  const start = runStartMs(record);
  const shown = out.filter((e) => start === null || e.at >= start - 1_000).sort((a, b) => a.at - b.at);
  const room = tail ? STREAM_MAX - 1 : STREAM_MAX;
  const kept = shown.slice(-room);
  return tail ? [...kept, tail] : kept;
}

// ---------------------------------------------------------------------------------------------
// Lines noticed here from record changes, per run

export interface NoticeMemory {
  runKey: string;
  lastScanAt: string | null;
  lastScanLine: { at: number; coin: string; marketDown: boolean } | null;
  stops: Record<string, { price: number; at: number }>;
  lines: StreamEntry[];
}

export function newNoticeMemory(runKey: string): NoticeMemory {
  return { runKey, lastScanAt: null, lastScanLine: null, stops: {}, lines: [] };
}

/** Adds the scan and stop lines a record change shows; returns the same memory when nothing was added. */
export function noticeChanges(memory: NoticeMemory, record: SentinelRecord, holdings: ReadonlyArray<{ symbol: string; stop: number; entry: number; trailing: boolean }>, now: number): NoticeMemory {
  let lines = memory.lines;
  let { lastScanAt, lastScanLine } = memory;
  const stops = { ...memory.stops };
  const { scan, risers } = readHunter(record);
  const scanAt = scan ? String(scan.at ?? '') : null;
  if (scan && scanAt && scanAt !== lastScanAt) {
    lastScanAt = scanAt;
    const looked = num(scan.looked) ?? 0;
    if (looked > 0) {
      const top = risers.slice().sort((a, b) => b.rise - a.rise)[0];
      const coin = top ? shownCoin(top.symbol) : '';
      const rise = top ? num(top.rise) : null;
      const needs = normalisePlan(record.tradingPlan).hunt.rise;
      const marketDown = scan.marketDown === true;
      const at = timeMs(scan.at) ?? now;
      const since = lastScanLine ? at - lastScanLine.at : Infinity;
      const add = (lastScanLine !== null && marketDown !== lastScanLine.marketDown)
        || (lastScanLine === null && marketDown)
        || (rise !== null && rise >= needs / 2 && (coin !== lastScanLine?.coin || since >= 120_000))
        || since >= 600_000;
      if (add) {
        lines = [...lines, { kind: 'scan', at, looked, coin, rise, needs, marketDown }];
        lastScanLine = { at, coin, marketDown };
      }
    }
  }
  for (const h of holdings) {
    if (!h.trailing || !(h.stop > 0)) continue;
    const last = stops[h.symbol];
    if (!last) {
      stops[h.symbol] = { price: h.stop, at: now };
      continue;
    }
    if (h.stop > last.price * 1.0002 && now - last.at >= 15_000) {
      lines = [...lines, { kind: 'stop', at: now, coin: shownCoin(h.symbol), price: h.stop, locked: h.stop > h.entry }];
      stops[h.symbol] = { price: h.stop, at: now };
    }
  }
  if (lines === memory.lines && lastScanAt === memory.lastScanAt && Object.keys(stops).length === Object.keys(memory.stops).length) return memory;
  return { runKey: memory.runKey, lastScanAt, lastScanLine, stops, lines: lines.slice(-NOTICED_MAX) };
}
