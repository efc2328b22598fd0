// Prints what each failed test said (its error and the line of the test that threw), from node TAP
// files and vitest's JSON report, so the last lines of a long log show why, not only which. Suites
// that failed only because a test in them did are left out.
// Usage: node scripts/test-failures.mjs <label>=<file.tap>... [vitest=<report.json>]
import { existsSync, readFileSync } from 'node:fs';

const MAX_LINES = 14;
for (const arg of process.argv.slice(2)) {
  const at = arg.indexOf('=');
  const [label, file] = [arg.slice(0, at), arg.slice(at + 1)];
  if (!existsSync(file)) continue;
  if (file.endsWith('.json')) {
    printVitest(label, JSON.parse(readFileSync(file, 'utf8')));
    continue;
  }
  const lines = readFileSync(file, 'utf8').split('\n');
  for (let i = 0; i < lines.length; i += 1) {
    const head = /^(\s*)not ok \d+ - (.*)$/.exec(lines[i]);
    if (!head) continue;
    const indent = `${head[1]}  `;
    const block = [];
    for (let j = i + 1; j < lines.length && lines[j].startsWith(indent); j += 1) block.push(lines[j].slice(indent.length));
    if (block.some((l) => l.includes("failureType: 'subtestsFailed'"))) continue;
    const field = (name) => {
      const start = block.findIndex((l) => l.startsWith(`${name}:`));
      if (start < 0) return [];
      const first = block[start].slice(name.length + 1).trim();
      const rest = [];
      for (let k = start + 1; k < block.length && /^\s/.test(block[k]); k += 1) rest.push(block[k].replace(/^ {2}/, '').trimEnd());
      return first === '|-' || first === '|' ? rest : [first, ...rest];
    };
    const error = field('error').filter((l) => l.trim() !== '');
    const where = (field('stack').find((l) => l.includes('file://')) ?? field('location')[0] ?? '').trim();
    print(`${label}: ${head[2]}`, error, where);
  }
}

function print(title, error, where) {
  console.log(title);
  for (const l of error.slice(0, MAX_LINES)) console.log(`    ${l}`);
  if (error.length > MAX_LINES) console.log(`    ... (${error.length - MAX_LINES} more lines)`);
  if (where) console.log(`    at ${where}`);
}

function printVitest(label, report) {
  for (const file of report.testResults ?? []) {
    const name = file.name.split('/').pop();
    if (file.status === 'failed' && !(file.assertionResults ?? []).some((a) => a.status === 'failed')) {
      print(`${label}: ${name} (did not load)`, String(file.message ?? '').split('\n'), '');
    }
    for (const a of (file.assertionResults ?? []).filter((r) => r.status === 'failed')) {
      const lines = (a.failureMessages ?? []).join('\n').split('\n');
      const cut = lines.findIndex((l) => /^\s+at /.test(l));
      const where = lines.find((l) => l.includes('/tests/'))?.trim().replace(/^at /, '') ?? '';
      print(`${label}: ${name} > ${a.fullName}`, cut < 0 ? lines : lines.slice(0, cut), where);
    }
  }
}
