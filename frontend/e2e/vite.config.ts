import { fileURLToPath } from 'node:url';
import { defineConfig, mergeConfig } from 'vite';
import baseConfig from '../vite.config.ts';

// The browser tests' harness page, built with the front end's own configuration. Its `zustand` keeps
// a list of the stores, so that a fixture can be mounted in place of another (harness.tsx).
export default mergeConfig(
  baseConfig,
  defineConfig({
    root: 'e2e/harness',
    publicDir: '../../public',
    build: { outDir: '../.dist', emptyOutDir: true },
    resolve: { alias: [{ find: /^zustand$/, replacement: fileURLToPath(new URL('harness/zustandRegistry.ts', import.meta.url)) }] },
  }),
);
