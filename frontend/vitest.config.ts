import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.ts';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'happy-dom',
      environmentOptions: {
        happyDOM: {
          url: 'http://localhost:3000/',
          // Browser-path tests talk to the loopback fake backend, which answers no CORS preflight;
          // what they check is our requests, not the browser's cross-origin rules.
          settings: { fetch: { disableSameOriginPolicy: true } },
        },
      },
      include: ['tests/**/*.test.{ts,tsx}'],
      setupFiles: ['tests/setup.ts'],
    },
  }),
);
