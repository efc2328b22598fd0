// The Node fake backend of tests/fakes, started in-process on loopback for browser-path tests.
import { startFakeBackend as start } from '../../../tests/fakes/backend.mjs';
import type { Candle } from '../../src/core/bridge/types';

export interface RecordedRequest {
  kind: 'http' | 'ws-open' | 'ws-message';
  method?: string;
  path: string;
  query?: Record<string, string>;
  headers?: Record<string, string>;
  body?: unknown;
  message?: unknown;
}

export interface FakeReply {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export interface FakeRoute extends FakeReply {
  method?: string;
  path: string;
  /** Query values the request must hold. */
  query?: Record<string, string>;
  /** Answered in turn, the last one repeating. */
  responses?: FakeReply[];
  /** Never answered. */
  hang?: boolean;
  /** Waits until POST /__fake/release. */
  held?: boolean;
}

export type FakeCandle = Candle;

/** venue → venue symbol → instrument (tests/fakes/marketData.mjs). */
export type FakeMarkets = Record<string, Record<string, { price?: number; prevClose?: number; candles?: FakeCandle[] }>>;

export interface FakeBackend {
  url: string;
  close(): Promise<void>;
  requests(): RecordedRequest[];
  /** Replaces the scenario, then forgets what was recorded and the state kept. */
  scenario(value: unknown): void;
}

export function startFakeBackend(scenario: { routes?: FakeRoute[]; ws?: unknown[]; markets?: FakeMarkets } = {}): Promise<FakeBackend> {
  return start({ port: 0, scenario }) as Promise<FakeBackend>;
}
