import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss()],
  build: {
    outDir: 'dist',
    // The dictionaries alone are about 2 MB; the limit warns about anything else growing.
    chunkSizeWarningLimit: 2400,
    rolldownOptions: {
      output: {
        // Libraries and the dictionaries change less often than the app: their own chunks.
        codeSplitting: {
          groups: [
            { name: 'react', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 30 },
            { name: 'charts', test: /node_modules[\\/](lightweight-charts|fancy-canvas)[\\/]/, priority: 20 },
            {
              name: 'markdown',
              test: /node_modules[\\/](react-markdown|remark-[^\\/]+|micromark[^\\/]*|mdast-[^\\/]+|hast-[^\\/]+|unified|unist-[^\\/]+|vfile[^\\/]*)[\\/]/,
              priority: 20,
            },
            { name: 'dictionaries', test: /src[\\/]core[\\/]i18n[\\/][a-z]+\.json(\?raw)?$/, priority: 10 },
          ],
        },
      },
    },
  },
});
