// Commands the Auto Mode model tests share: the agent answers the check in flight, and time passes.
// Each takes the test's own check of the real system, run after the command.
import type fc from 'fast-check';
import { vi } from 'vitest';

/** What the shared commands need of a model test's real system. */
export interface CheckingReal {
  /** A check was sent and the agent has not answered it yet. */
  inFlight: boolean;
  emit(method: string, params?: Record<string, unknown>): void;
}

type Verify<R> = (r: R) => Promise<void>;

/**
 * The agent ends the check in flight with a short answer, on `thread` when one is given. `around`
 * sends the answer itself (`send`), for a test that watches what the answer sets going.
 */
export class AnswerCheck<M extends object, R extends CheckingReal> implements fc.AsyncCommand<M, R> {
  constructor(
    private readonly verify: Verify<R>,
    private readonly options: { thread?: string; around?: (r: R, send: () => void) => Promise<void> } = {},
  ) {}

  check = () => true;

  async run(_m: M, r: R): Promise<void> {
    if (r.inFlight) {
      r.inFlight = false;
      const thread = this.options.thread ? { threadId: this.options.thread } : {};
      const send = () => {
        r.emit('item/completed', { ...thread, item: { type: 'agentMessage', text: 'Holding.\n<wake_in_secs>30</wake_in_secs>' } });
        r.emit('turn/completed', { ...thread });
      };
      if (this.options.around) await this.options.around(r, send);
      else send();
    }
    await this.verify(r);
  }

  toString = () => 'answer the check';
}

/** Time passes on the fake clock. */
export class Wait<M extends object, R> implements fc.AsyncCommand<M, R> {
  constructor(readonly ms: number, private readonly verify: Verify<R>) {}

  check = () => true;

  async run(_m: M, r: R): Promise<void> {
    await vi.advanceTimersByTimeAsync(this.ms);
    await this.verify(r);
  }

  toString = () => `wait ${this.ms / 1000} s`;
}
