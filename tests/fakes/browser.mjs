#!/usr/bin/env node
// The system browser, played for the local stand-ins: started as `xdg-open URL`. A sign-in page of
// the fake service is followed to its orbeline:// answer, which is handed to a second start of the
// program (as the desktop would); any other page (the stand-in site's guides, say) and any other
// address go to the real xdg-open.
//   ORBELINE_DEMO_SIGN_IN_BASE   origin of the fake sign-in service
//   ORBELINE_DEMO_GUI            the program to start with the returned link
import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [url] = process.argv.slice(2);
// The fake sign-in service's pages (signIn.mjs).
const SIGN_IN_PATHS = ['/login', '/signup'];
const signInBase = process.env.ORBELINE_DEMO_SIGN_IN_BASE ?? '';
const gui = process.env.ORBELINE_DEMO_GUI ?? '';
const shimDir = process.env.ORBELINE_DEMO_SHIM_DIR ?? dirname(fileURLToPath(import.meta.url));

function run(bin, args) {
  return new Promise((resolve) => {
    const child = spawn(bin, args, { stdio: 'inherit' });
    child.on('exit', (code) => resolve(code ?? 1));
    child.on('error', () => resolve(127));
  });
}

function realOpener() {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    if (!dir || dir === shimDir) continue;
    try {
      accessSync(join(dir, 'xdg-open'), constants.X_OK);
      return join(dir, 'xdg-open');
    } catch {}
  }
  return null;
}

async function main() {
  if (!url) return 2;
  if (signInBase && gui && url.startsWith(`${signInBase}/`)) {
    const res = await fetch(url, { redirect: 'manual' });
    const link = res.headers.get('location') ?? '';
    if (link.startsWith('orbeline://')) return run(gui, [link]);
    // A sign-in page that answers without sending the user back is a fault of the stand-in.
    if (SIGN_IN_PATHS.some((path) => new URL(url).pathname === path)) {
      process.stderr.write(`sign-in stand-in: the page answered ${res.status} without a link\n`);
      return 1;
    }
  }
  const opener = realOpener();
  if (!opener) {
    process.stderr.write(`no xdg-open to open ${url}\n`);
    return 1;
  }
  return run(opener, [url]);
}

main().then((code) => process.exit(code), (err) => {
  process.stderr.write(`browser stand-in: ${err.message}\n`);
  process.exit(1);
});
