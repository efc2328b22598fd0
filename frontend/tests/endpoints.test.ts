import { afterEach, describe, expect, it, vi } from 'vitest';

async function loadApiBase() {
  vi.resetModules();
  return (await import('../src/core/endpoints')).apiBase;
}

describe('apiBase', () => {
  afterEach(() => {
    delete window.__ORBELINE_CONFIG__;
    vi.unstubAllEnvs();
  });

  it('prefers the configuration injected by the desktop shell', async () => {
    vi.stubEnv('VITE_API_BASE', 'http://127.0.0.1:9999');
    window.__ORBELINE_CONFIG__ = { apiBase: 'http://127.0.0.1:4100' };
    expect(await loadApiBase()).toBe('http://127.0.0.1:4100');
  });

  it('falls back to the build-time variable, then to production', async () => {
    vi.stubEnv('VITE_API_BASE', 'http://127.0.0.1:9999');
    expect(await loadApiBase()).toBe('http://127.0.0.1:9999');
    vi.stubEnv('VITE_API_BASE', undefined);
    expect(await loadApiBase()).toBe('https://api.orbeline.app');
  });
});
