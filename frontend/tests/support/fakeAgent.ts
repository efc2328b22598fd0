// The fake local agent server of tests/fakes, started as the shell starts it (its own process group),
// and a clock the test moves by hand.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import WebSocket from 'ws';
import type { AgentClock, AgentSocket, SocketFactory } from '../../src/agent/appServerClient';

const launcher = resolve(import.meta.dirname, '../../../tests/fakes/bin/orbeline');

export interface FakeAgent {
  url: string;
  /** Every frame the fake received, in order. */
  frames(): Array<Record<string, unknown>>;
  stop(): void;
}

export async function startFakeAgent(scenario: Record<string, unknown> = {}): Promise<FakeAgent> {
  const dir = mkdtempSync(join(tmpdir(), 'fake-agent-'));
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify(scenario));
  const record = join(dir, 'record.json');
  const child = spawn(process.execPath, [launcher, 'app-server', '--listen', 'ws://127.0.0.1:0'], {
    cwd: dir,
    env: { ...process.env, FAKE_AGENT_SCENARIO: join(dir, 'scenario.json'), FAKE_AGENT_RECORD: record },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  const url = await new Promise<string>((resolve, reject) => {
    let text = '';
    child.stderr.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      const found = /ws:\/\/127\.0\.0\.1:\d+/.exec(text);
      if (found) resolve(found[0]);
    });
    child.once('exit', (code) => reject(new Error(`fake agent exited with ${code}: ${text}`)));
  });
  return {
    url,
    frames() {
      try {
        return (JSON.parse(readFileSync(record, 'utf8')) as { frames: Array<Record<string, unknown>> }).frames;
      } catch {
        return []; // caught between two writes
      }
    },
    stop() {
      try {
        process.kill(-child.pid!, 'SIGKILL');
      } catch {
        // already gone
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Node's WebSocket, which the client takes like the browser's. */
export const nodeSockets: SocketFactory = (url, protocols) =>
  (protocols ? new WebSocket(url, protocols) : new WebSocket(url)) as unknown as AgentSocket;

/** Lets pending promise callbacks and socket events run. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setImmediate(resolve));
}

interface Timer {
  at: number;
  run(): void;
  every?: number;
}

/** Time moves only when the test says so; timers due on the way run in order. */
export class ManualClock implements AgentClock {
  time = 0;
  private timers = new Map<number, Timer>();
  private nextHandle = 1;

  now(): number {
    return this.time;
  }

  setTimeout(run: () => void, ms: number): unknown {
    const handle = this.nextHandle++;
    this.timers.set(handle, { at: this.time + ms, run });
    return handle;
  }

  clearTimeout(handle: unknown): void {
    this.timers.delete(handle as number);
  }

  setInterval(run: () => void, ms: number): unknown {
    const handle = this.nextHandle++;
    this.timers.set(handle, { at: this.time + ms, run, every: ms });
    return handle;
  }

  clearInterval(handle: unknown): void {
    this.timers.delete(handle as number);
  }

  /** Waits of the timers not yet run, soonest first. */
  pending(): number[] {
    return [...this.timers.values()].map((t) => t.at - this.time).sort((a, b) => a - b);
  }

  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    for (;;) {
      await settle();
      let due: [number, Timer] | null = null;
      for (const entry of this.timers) if (entry[1].at <= end && (!due || entry[1].at < due[1].at)) due = entry;
      if (!due) break;
      const [handle, timer] = due;
      this.time = timer.at;
      if (timer.every) timer.at += timer.every;
      else this.timers.delete(handle);
      timer.run();
    }
    this.time = end;
    await settle();
  }
}
