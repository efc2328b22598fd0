import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterAll, afterEach, vi } from 'vitest';
import { loadAllDictionaries } from '../src/core/i18n/dictionaries';

// The app loads the dictionaries it does not show right after its first paint; tests start later.
await loadAllDictionaries();

// Tests never reach the outside world: a request to any host but this machine fails at once, as it
// does offline, whatever network the machine has (a real answer would make a test depend on it).
const LOOPBACK = new Set(['localhost', '127.0.0.1', '[::1]']);
const localFetch = globalThis.fetch.bind(globalThis);
globalThis.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
  const href = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  const host = new URL(href, globalThis.location?.href).hostname;
  if (!LOOPBACK.has(host)) return Promise.reject(new TypeError(`Failed to fetch: ${host} is outside the test machine`));
  return localFetch(input, init);
};

// findBy* and waitFor give up after 1 s by default, a time limit a busy machine can miss.
configure({ asyncUtilTimeout: 30_000 });

// Without vitest globals Testing Library cannot register its own cleanup.
afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__ORBELINE_BRIDGE__;
});

// A file's stubbed globals and environment end with it. Files share a worker one after another,
// and a stub of what the worker lends every file (fetch, process.env) would otherwise reach the next.
afterAll(() => {
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});
