import { defineConfig, mergeConfig } from 'vite';
import baseConfig from '../vite.config.ts';

// The browser tests' harness page, built with the front end's own configuration.
export default mergeConfig(
  baseConfig,
  defineConfig({
    root: 'e2e/harness',
    publicDir: '../../public',
    build: { outDir: '../.dist', emptyOutDir: true },
  }),
);
