import { availableParallelism } from 'node:os';
import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.ts';

const benchmark = process.argv.includes('bench');

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'happy-dom',
      // Each file in a fresh context of a worker that stays: a fresh process and DOM per file cost
      // two thirds of the suite's CPU. The contexts' memory is given back by recycling a worker.
      // Benchmarks run in plain workers: in a context, every global the measured code reads (Math,
      // the typed arrays) goes through the context's lookups and runs many times slower.
      pool: benchmark ? 'forks' : 'vmForks',
      // Never one worker: a single vmForks worker is handed every file at once and runs them in one
      // context, so one file's stores reach the next (on two cores the default would be one).
      maxWorkers: Math.max(2, availableParallelism() - 1),
      vmMemoryLimit: '1GB',
      environmentOptions: {
        happyDOM: {
          url: 'http://localhost:3000/',
          // Browser-path tests talk to the loopback fake backend, which answers no CORS preflight;
          // what they check is our requests, not the browser's cross-origin rules.
          settings: { fetch: { disableSameOriginPolicy: true } },
        },
      },
      include: ['tests/**/*.test.{ts,tsx}'],
      // Only end a test or hook that hangs: the 5 s and 10 s defaults fail sound tests on a busy
      // machine, where one scan of the sources with the TypeScript compiler has taken over a minute.
      // No test sets a lower limit of its own.
      testTimeout: 600_000,
      hookTimeout: 600_000,
      setupFiles: ['tests/setup.ts'],
    },
  }),
);
