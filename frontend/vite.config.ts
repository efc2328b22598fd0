import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { execFileSync } from 'node:child_process';

// The source revision the build was made from, fixed into the page (40 zeros outside a checkout).
function sourceRevision(): string {
  try {
    const rev = execFileSync('git', ['rev-parse', 'HEAD'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    return /^[0-9a-f]{40}$/.test(rev) ? rev : '0'.repeat(40);
  } catch {
    return '0'.repeat(40);
  }
}

export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss()],
  define: {
    __ORBELINE_VERSION__: JSON.stringify('2.3.68'),
    __ORBELINE_REVISION__: JSON.stringify(sourceRevision()),
  },
  build: {
    outDir: 'dist',
    rolldownOptions: {
      output: {
        // Libraries change less often than the app: their own chunks. Each dictionary but English
        // is a chunk of its own, loaded after the first paint.
        codeSplitting: {
          groups: [
            { name: 'react', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 30 },
            { name: 'charts', test: /node_modules[\\/](lightweight-charts|fancy-canvas)[\\/]/, priority: 20 },
            {
              name: 'markdown',
              test: /node_modules[\\/](react-markdown|remark-[^\\/]+|micromark[^\\/]*|mdast-[^\\/]+|hast-[^\\/]+|unified|unist-[^\\/]+|vfile[^\\/]*)[\\/]/,
              priority: 20,
            },
          ],
        },
      },
    },
  },
});
