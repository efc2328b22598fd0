// Connects the signed-in page to /live and routes every message kind to the store that owns it.
import { isObject } from '../bridge/http';
import { useLivePrices } from '../prices/store';
import { useTradingState } from '../tradingState';
import { liveSocket, type LiveMessage } from './client';
import {
  clearLiveAccounts, sinks, subscribeLiveKillSwitch, subscribeLiveSentinel, subscribeLiveThreads,
} from './store';
import { registerUserReset } from '../userChange';
import { optionalText, readRecord } from '../schema';
import { z } from '../zod';
import { callTarget, liveTarget, onTargetRegistered } from './targets';

export const KILLSWITCH_DEBOUNCE_MS = 150;
export const SENTINEL_DEBOUNCE_MS = 120;
export const THREADS_DEBOUNCE_MS = 300;

const STATE_TARGETS: Record<string, () => void> = {
  limits: () => callTarget('riskSettings', (t) => t.load()),
  god_state: () => void useTradingState.getState().refreshGodMode(),
  connections: () => callTarget('connections', (t) => t.refresh()),
  alerts: () => callTarget('notices', (t) => t.fetch()),
  approval: () => callTarget('approvalGate', (t) => t.loadConfig()),
  drawings: () => callTarget('drawings', (t) => t.pull()),
};

// The frames this module reads; a frame that cannot be read is reported once.
const activityFrame = z.object({ exchange: z.string(), data: z.record(z.string(), z.unknown()) });
// A version that is not a number counts as 0; a thread id that is not text is none.
const threadsFrame = z.object({
  data: z.object({ version: z.number().catch(0), thread_id: optionalText }).catch({ version: 0, thread_id: undefined }),
});
const stateFrame = z.object({ what: z.string() });

// Lives across reconnections; the next user's versions count from nothing.
let lastThreadsVersion: number | null = null;
let disposer: (() => void) | null = null;
registerUserReset('lastThreadsVersion', () => {
  lastThreadsVersion = null;
});

export function connectLiveSocket(): () => void {
  if (disposer) return disposer;
  const cleanups: Array<() => void> = [];
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      run();
    }, ms);
    timers.add(timer);
    return timer;
  };

  sinks.price = (exchange, symbol, price, ts) => useLivePrices.getState().ingest(exchange, symbol, price, ts, 'server');

  let killTimer: ReturnType<typeof setTimeout> | null = null;
  sinks.killSwitch = () => {
    if (killTimer) return;
    killTimer = later(KILLSWITCH_DEBOUNCE_MS, () => {
      killTimer = null;
      void useTradingState.getState().refreshKillSwitch();
    });
  };

  let sentinelTimer: ReturnType<typeof setTimeout> | null = null;
  let sentinelPayload: unknown = null;
  sinks.sentinel = (data) => {
    sentinelPayload = data;
    if (sentinelTimer) return;
    sentinelTimer = later(SENTINEL_DEBOUNCE_MS, () => {
      sentinelTimer = null;
      const payload = sentinelPayload;
      if (isObject(payload) && payload.ok === true) callTarget('sentinel', (t) => t.applyStatus(payload));
      else callTarget('sentinel', (t) => t.fetchStatus());
    });
  };

  const pendingThreads = new Set<string>();
  let threadsTimer: ReturnType<typeof setTimeout> | null = null;
  const onMessage = (msg: LiveMessage) => {
    if (msg.type === 'sentinel_activity') {
      const frame = readRecord(msg, activityFrame, 'live sentinel activity');
      if (frame) callTarget('sentinel', (t) => t.addActivity(frame.exchange, frame.data));
    } else if (msg.type === 'threads') {
      const { version, thread_id: threadId } = readRecord(msg, threadsFrame, 'live threads')?.data ?? { version: 0 };
      if (version === lastThreadsVersion) return;
      lastThreadsVersion = version;
      if (threadId) pendingThreads.add(threadId);
      if (threadsTimer) return;
      threadsTimer = later(THREADS_DEBOUNCE_MS, () => {
        threadsTimer = null;
        callTarget('cloudSync', (t) => t.pullFromCloud());
        for (const threadId of pendingThreads) {
          window.dispatchEvent(new CustomEvent('ob:chat-changed', { detail: { threadId } }));
        }
        pendingThreads.clear();
      });
    } else if (msg.type === 'state') {
      const what = readRecord(msg, stateFrame, 'live state')?.what;
      // Only the kinds named here: a name like "constructor" is not a kind.
      if (what !== undefined && Object.hasOwn(STATE_TARGETS, what)) STATE_TARGETS[what]!();
    }
  };
  cleanups.push(liveSocket.onMessage(onMessage));
  liveSocket.resume();
  cleanups.push(subscribeLiveKillSwitch(), subscribeLiveSentinel(), subscribeLiveThreads());

  // The drawings sync and the Auto Mode report start now, or when their stores register later.
  const started: Array<() => void> = [];
  const startedNames = new Set<string>();
  const startBackground = (name: string) => {
    if (startedNames.has(name)) return;
    if (name === 'drawings') {
      const target = liveTarget('drawings');
      if (target) {
        startedNames.add(name);
        started.push(target.startSync());
      }
    } else if (name === 'autoModeReport') {
      const target = liveTarget('autoModeReport');
      if (target) {
        startedNames.add(name);
        started.push(target.start());
      }
    }
  };
  startBackground('drawings');
  startBackground('autoModeReport');
  cleanups.push(onTargetRegistered(startBackground));

  const dispose = () => {
    if (disposer !== dispose) return;
    disposer = null;
    for (const cleanup of cleanups) cleanup();
    for (const stop of started) stop();
    for (const timer of timers) clearTimeout(timer);
    sinks.price = sinks.killSwitch = sinks.sentinel = null;
    // Signed out: no socket, no reconnection and nobody's account data until the next sign-in;
    // the channels still held (panels, price polls) are sent again on the next open.
    liveSocket.suspend();
    clearLiveAccounts();
  };
  disposer = dispose;
  return dispose;
}
