// Other processes on state.db, as the agent's tool servers are: shared by the desktop test of a
// foreign writer and bench/store_reads.mjs.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

// A writer of its own on state.db. `hold`: takes the write lock and keeps it until told; `loop`:
// takes it for 200 ms, leaves a 50 ms gap, again and again until told. Prints "ready" once it runs.
export function foreignWriter(db, mode) {
  const script = `
import sqlite3, sys, threading, time
c = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
c.execute("CREATE TABLE IF NOT EXISTS foreign_rows (v INTEGER)")
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
if sys.argv[2] == "hold":
    c.execute("BEGIN IMMEDIATE"); c.execute("INSERT INTO foreign_rows VALUES (1)")
    print("ready", flush=True)
    stop.wait()
    c.execute("COMMIT")
else:
    first = True
    while not stop.is_set():
        c.execute("BEGIN IMMEDIATE"); c.execute("INSERT INTO foreign_rows VALUES (2)")
        if first: print("ready", flush=True); first = False
        time.sleep(0.2)
        c.execute("COMMIT")
        time.sleep(0.05)
`;
  const child = spawn('python3', ['-c', script, db, mode], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const ready = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', () => reject(new Error('the foreign writer ended before it ran')));
  });
  return {
    ready,
    stop: async () => {
      child.stdin.end();
      await ended;
    },
  };
}

// Adds `count` memories to state.db from another process.
export function fillMemories(db, count) {
  const script = `
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], timeout=30)
c.executemany("INSERT INTO memories (category, content, created_at_ms, exchange) VALUES ('insight', ?, ?, 'binance')",
              (("Keeps leverage under 3x; note %d" % i, 1700000000000 + i) for i in range(int(sys.argv[2]))))
c.commit()
`;
  const child = spawn('python3', ['-c', script, db, String(count)], { stdio: 'inherit' });
  return new Promise((resolve, reject) => child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`fill: ${code}`)))));
}
