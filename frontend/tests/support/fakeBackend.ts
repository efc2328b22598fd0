// The Node fake backend of tests/fakes, started in-process on loopback for browser-path tests.
import { startFakeBackend as start } from '../../../tests/fakes/backend.mjs';

export interface RecordedRequest {
  kind: 'http' | 'ws-open' | 'ws-message';
  method?: string;
  path: string;
  query?: Record<string, string>;
  headers?: Record<string, string>;
  body?: unknown;
  message?: unknown;
}

export interface FakeRoute {
  method?: string;
  path: string;
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export interface FakeBackend {
  url: string;
  close(): Promise<void>;
  requests(): RecordedRequest[];
}

export function startFakeBackend(scenario: { routes?: FakeRoute[]; ws?: unknown[] } = {}): Promise<FakeBackend> {
  return start({ port: 0, scenario }) as Promise<FakeBackend>;
}
