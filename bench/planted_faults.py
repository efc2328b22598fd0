#!/usr/bin/env python3
"""Plants each fault of planted_faults.tsv, one at a time, in a scratch copy of the tree, builds it,
runs the tests the row names and reports whether they caught the fault.

  bench/planted_faults.py [--scratch DIR] [--jobs N] [--only SUBSTRING] [--sanitize]

The scratch copy (default build/planted) keeps its build between runs, so only the first run builds
everything; each fault then rebuilds one file. The tests of every row must pass on the clean copy
first, or a "caught" would mean nothing. Exit status 1 when a fault passed every test or a row is
broken (its pattern not found once, or the fault does not build).
"""
import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TABLE = ROOT / 'bench' / 'planted_faults.tsv'


def read_table():
    rows = []
    for n, line in enumerate(TABLE.read_text().splitlines(), 1):
        if not line.strip() or line.startswith('#'):
            continue
        cols = line.split('\t')
        if len(cols) != 4:
            sys.exit(f'{TABLE}:{n}: want 4 tab-separated columns, found {len(cols)}')
        path, pattern, replacement, tests = (c.replace('\\n', '\n') for c in cols)
        rows.append({'line': n, 'path': path, 'pattern': pattern, 'replacement': replacement, 'tests': tests})
    return rows


def run(cmd, cwd, log, env=None):
    with open(log, 'a') as out:
        out.write(f'\n$ {" ".join(map(str, cmd))}\n')
        out.flush()
        return subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, env=env).returncode


def sync_copy(src):
    """The working tree as it stands (committed or not) into `src`; unchanged files keep their times,
    so the build there redoes only what changed. Files are compared by content and a changed one gets
    the present time: the tree's own times may be older than the copy's objects (a scratch copy moved
    from another tree), and the build would then keep objects of the old text."""
    listed = subprocess.run(['git', 'ls-files', '-co', '--exclude-standard', '-z'], cwd=ROOT, check=True,
                            capture_output=True).stdout.decode().split('\0')
    wanted = {p for p in listed if p and (ROOT / p).is_file()}
    for rel in wanted:
        a, b = ROOT / rel, src / rel
        data = a.read_bytes()
        if b.is_file() and not b.is_symlink() and b.stat().st_size == len(data) and b.read_bytes() == data:
            continue
        b.parent.mkdir(parents=True, exist_ok=True)
        if b.is_symlink():
            b.unlink()
        b.write_bytes(data)
        shutil.copymode(a, b)
    for path in sorted(src.rglob('*'), reverse=True):
        rel = path.relative_to(src).as_posix()
        if rel.split('/')[-1] == 'node_modules' or '/node_modules/' in f'/{rel}/':
            continue
        if path.is_file() and rel not in wanted:
            path.unlink()
    # Packages are not copied: the copy uses the tree's own.
    for rel in ['frontend/node_modules', 'tests/desktop/node_modules', 'tests/fakes/node_modules']:
        link = src / rel
        if (ROOT / rel).exists() and not link.exists():
            link.parent.mkdir(parents=True, exist_ok=True)
            link.symlink_to(ROOT / rel)


def restore(target, text):
    # Written anew, so the file gets a fresh time and the build sees it changed back.
    target.unlink()
    target.write_text(text)


def build(src, build_dir, jobs, log, gui):
    targets = ['shell_tests'] + (['orbeline-gui'] if gui else [])
    cmd = ['nice', 'cmake', '--build', str(build_dir), f'-j{jobs}']
    for t in targets:
        cmd += ['--target', t]
    return run(cmd, src, log) == 0


def run_tests(src, build_dir, tests, log):
    if tests.startswith('vitest:'):
        files = tests[len('vitest:'):].split()
        return run(['npx', 'vitest', 'run', *files, '--maxWorkers=2'], src / 'frontend', log) == 0
    # No match would be no test at all: an error, not a pass.
    return run(['ctest', '-R', tests, '--no-tests=error', '--output-on-failure'], build_dir, log) == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--scratch', default=str(ROOT / 'build' / 'planted'))
    ap.add_argument('--jobs', type=int, default=2)
    ap.add_argument('--only', help='only rows whose file, pattern or tests contain this text')
    ap.add_argument('--sanitize', action='store_true', help='build with the sanitizers, as the test build does')
    args = ap.parse_args()

    rows = read_table()
    if args.only:
        rows = [r for r in rows if any(args.only in r[k] for k in ('path', 'pattern', 'tests'))]
    scratch = Path(args.scratch).resolve()
    if scratch == ROOT or ROOT.is_relative_to(scratch):
        sys.exit('the scratch folder must lie apart from the tree')
    src, build_dir, log = scratch / 'src', scratch / 'build', scratch / 'planted.log'
    scratch.mkdir(parents=True, exist_ok=True)
    log.write_text('')
    if not (ROOT / 'frontend' / 'dist' / 'index.html').exists():
        sys.exit('frontend/dist is missing: npm --prefix frontend run build')
    sync_copy(src)

    # Broken rows are reported before anything is built.
    broken = []
    for r in rows:
        count = (src / r['path']).read_text().count(r['pattern']) if (src / r['path']).exists() else 0
        if count != 1:
            broken.append(f"{TABLE.name}:{r['line']}: pattern found {count} times in {r['path']}")
    if broken:
        print('\n'.join(broken))
        return 1

    gui = any('desktop' in r['tests'] for r in rows)
    shell = any(not r['path'].startswith('frontend/') for r in rows)
    if shell and run(['cmake', '-S', str(src), '-B', str(build_dir), '-DCMAKE_BUILD_TYPE=Debug',
            f'-DORBELINE_SANITIZE={"ON" if args.sanitize else "OFF"}', f'-DORBELINE_DIST_DIR={ROOT}/frontend/dist',
            '-DCMAKE_TARGET_MESSAGES=OFF'], src, log) != 0:
        sys.exit(f'configure failed: see {log}')
    print(f'the clean copy: {src} (log: {log})', flush=True)
    if shell and not build(src, build_dir, args.jobs, log, gui):
        sys.exit(f'the clean copy does not build: see {log}')
    for tests in dict.fromkeys(r['tests'] for r in rows):
        print(f'clean copy: {tests}', flush=True)
        if not run_tests(src, build_dir, tests, log):
            sys.exit(f'the tests {tests} fail without a fault: see {log}')

    results = []
    for r in rows:
        target = src / r['path']
        text = target.read_text()
        target.write_text(text.replace(r['pattern'], r['replacement'], 1))
        try:
            if r['path'].startswith('frontend/'):
                built = True
            else:
                built = build(src, build_dir, args.jobs, log, 'desktop' in r['tests'])
            outcome = 'does not build' if not built else ('passed' if run_tests(src, build_dir, r['tests'], log) else 'caught')
        finally:
            restore(target, text)
        results.append((r, outcome))
        print(f"{outcome:>14}  {r['path']}:{TABLE.name}:{r['line']}  [{r['tests']}]", flush=True)

    caught = sum(1 for _, o in results if o == 'caught')
    print(f'\n{caught} of {len(results)} planted faults caught')
    for r, o in results:
        if o != 'caught':
            print(f"  {o}: {r['path']}: {r['pattern']!r} -> {r['replacement']!r}")
    return 0 if caught == len(results) else 1


if __name__ == '__main__':
    sys.exit(main())
