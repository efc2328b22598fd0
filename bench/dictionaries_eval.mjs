// What the dictionaries chunk costs before the first page, in a fresh V8 for every sample (so no
// compilation cache helps): load the built chunk and parse one language (what the page does at start)
// or all fourteen. A chunk of the older eager form (object literals, built as it runs) is measured as
// it loads. V8 is not the web view's engine: read the ratios.
// usage: node bench/dictionaries_eval.mjs [frontend/dist] [samples]
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

const [dist = 'frontend/dist', samples = '9', child] = process.argv.slice(2);
const assets = join(dist, 'assets');
const chunk = join(assets, readdirSync(assets).find((name) => /^dictionaries-.*\.js$/.test(name)));

if (child) {
  // One sample: turn the chunk's export list into the script's value, run it, parse.
  const source = readFileSync(chunk, 'utf8').replace(/export\{([^}]*)\};?\s*$/, (_, list) =>
    `[${list.split(',').map((entry) => entry.trim().split(' as ')[0]).join(',')}]`);
  const start = performance.now();
  const texts = new vm.Script(source).runInNewContext({}).filter((v) => typeof v === 'string' && v.startsWith('{'));
  for (const text of child === 'all' ? texts : texts.slice(0, 1)) JSON.parse(text);
  process.stdout.write(`${texts.length} ${(performance.now() - start).toFixed(1)}\n`);
} else {
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  for (const mode of ['one', 'all']) {
    const times = [];
    let count = 0;
    for (let i = 0; i < Number(samples); i += 1) {
      const [n, ms] = execFileSync(process.execPath, [process.argv[1], dist, '1', mode], { encoding: 'utf8' }).trim().split(' ');
      count = Number(n);
      times.push(Number(ms));
    }
    const what = count === 0 ? 'load the chunk (dictionaries built as it runs)' : `load the chunk and parse ${mode === 'one' ? 'one language' : `all ${count}`}`;
    console.log(`${what}: median ${median(times).toFixed(1)} ms (${times.join(', ')})`);
    if (count === 0) break;
  }
}
