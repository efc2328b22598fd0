// The first screen (gate, splash, sign-in, language chooser) loads one entry chunk and what it
// imports statically; everything heavy or opened on request must stay out of it, in chunks loaded
// later. Checked on the module graph of a real production build (nothing is written to disk).
import assert from 'node:assert/strict';
import { dirname, relative, sep } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const root = dirname(dirname(fileURLToPath(import.meta.url)));

// Packages (by name, a trailing * matches a family) and source folders or files (relative to
// frontend/) that the start-up chunks must not contain. New heavy screens add their folder here.
export const FORBIDDEN_PACKAGES = [
  'lightweight-charts',
  'fancy-canvas',
  'react-markdown',
  'remark-*',
  'micromark*',
  'mdast-*',
  'hast-*',
];
export const FORBIDDEN_SOURCES = [
  'src/charts/',
  'src/chat/',
  'src/sentinel/',
  'src/automode/',
  // the workstation: header, panels, status bar, dashboard and the screens placed in them
  'src/shell/layout/Header.tsx',
  'src/shell/layout/PanelArea.tsx',
  'src/shell/layout/MobileTabs.tsx',
  'src/shell/layout/slots.tsx',
  'src/shell/layout/Workstation.tsx',
  'src/shell/status/',
  'src/shell/dashboard/',
  // dialogs opened on request
  'src/shell/settings/SettingsModal.tsx',
  'src/shell/account/AccountModal.tsx',
  'src/shell/feedback/FeedbackModal.tsx',
  'src/shell/signin/RiskWelcome.tsx',
  'src/shell/tour/',
  'src/exchanges/ExchangesModal.tsx',
  'src/exchanges/HelpCenter.tsx',
  'src/exchanges/UpdateCredentialsModal.tsx',
];

function packageOf(id) {
  const at = id.lastIndexOf(`node_modules${sep}`);
  if (at < 0) return null;
  const parts = id.slice(at + 'node_modules'.length + 1).split(sep);
  return parts[0].startsWith('@') ? `${parts[0]}/${parts[1]}` : parts[0];
}

const matchesPackage = (name, pattern) =>
  pattern.endsWith('*') ? name.startsWith(pattern.slice(0, -1)) : name === pattern;

/** Why a module may not load at start, or null. */
export function forbiddenReason(id) {
  const clean = id.replace(/\?.*$/, '').replace(/^\0/, '');
  const pkg = packageOf(clean);
  if (pkg) {
    const hit = FORBIDDEN_PACKAGES.find((p) => matchesPackage(pkg, p));
    return hit ? `package ${pkg}` : null;
  }
  const rel = relative(root, clean).split(sep).join('/');
  const hit = FORBIDDEN_SOURCES.find((s) => (s.endsWith('/') ? rel.startsWith(s) : rel === s));
  return hit ? rel : null;
}

/** The chunks the page loads before its first screen: the entry and its static imports, transitively. */
export function startupChunks(chunks) {
  const byName = new Map(chunks.map((c) => [c.fileName, c]));
  const entry = chunks.find((c) => c.isEntry);
  assert.ok(entry, 'the build has an entry chunk');
  const seen = new Set();
  const stack = [entry.fileName];
  while (stack.length > 0) {
    const name = stack.pop();
    if (seen.has(name)) continue;
    seen.add(name);
    stack.push(...(byName.get(name)?.imports ?? []));
  }
  return [...seen].map((name) => byName.get(name)).filter(Boolean);
}

test('the start-up chunks hold no chart, markdown, workstation or dialog code', async () => {
  const result = await build({ root, logLevel: 'silent', build: { write: false } });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const chunks = outputs.filter((o) => o.type === 'chunk');
  const startup = startupChunks(chunks);
  const offending = startup.flatMap((c) =>
    c.moduleIds.map((id) => [c.fileName, forbiddenReason(id)]).filter(([, why]) => why !== null),
  );
  assert.deepEqual(offending, []);
  // The check has teeth: the workstation and a dialog are in the build, in later chunks.
  const later = chunks.filter((c) => !startup.includes(c)).flatMap((c) => c.moduleIds);
  for (const sample of ['src/shell/layout/Workstation.tsx', 'src/shell/layout/Header.tsx', 'src/shell/settings/SettingsModal.tsx'])
    assert.ok(later.some((id) => id.endsWith(sample)), `${sample} is built into a later chunk`);
});

test('modules are forbidden by package name, package family and source folder or file', () => {
  const nm = (path) => [root, 'node_modules', ...path.split('/')].join(sep);
  const src = (path) => [root, ...path.split('/')].join(sep);
  const cases = [
    [nm('lightweight-charts/dist/lightweight-charts.production.mjs'), 'package lightweight-charts'],
    [nm('remark-gfm/lib/index.js'), 'package remark-gfm'],
    [nm('react-markdown/lib/index.js?commonjs-proxy'), 'package react-markdown'],
    [nm('react-dom/cjs/react-dom.production.js'), null],
    [nm('@tanstack/react-query/build/modern/index.js'), null],
    [src('src/chat/Composer.tsx'), 'src/chat/Composer.tsx'],
    [src('src/sentinel/store.ts'), 'src/sentinel/store.ts'],
    [src('src/shell/layout/Header.tsx'), 'src/shell/layout/Header.tsx'],
    [src('src/shell/layout/Logo.tsx'), null],
    [src('src/shell/gate/Gate.tsx'), null],
    [src('src/chatter.ts'), null],
  ];
  for (const [id, reason] of cases) assert.equal(forbiddenReason(id), reason, id);
});
