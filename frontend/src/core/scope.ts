// One scope type for every async path that can move money or carry a user's data.
//
// A scope is taken when the user acts (sends, approves, starts a run, arms): it names the user tag
// and, as far as they are known, the connection (socket), conversation, turn or run. It is alive
// until it is ended (a switch, a new conversation, Stop, the socket's close, the end of a run) or
// until any scope it lies within ends; the user's own scope ends at every change of user.
//
// - `scope.wait(promise)` continues only while the scope is alive: it rejects with `ScopeEnded` the
//   moment the scope ends, and also when the promise settles after the end.
// - `scope.send(frame, write)` is the one way a frame that acts leaves (a turn's start, an
//   approval's answer, a thread start carrying the user's context): a frame of an ended scope is
//   refused, never written.
// - `scope.onEnd(fn)` runs `fn` once when the scope ends (a card withdrawn, a timer stopped).
//
// Each module keeps no counters, epochs or flags of its own for this: it keeps the scope it took.
import { registerUserReset, sameUser, userTag, type UserTag } from './userChange';

export type ScopeKind = 'user' | 'client' | 'connection' | 'conversation' | 'turn' | 'run' | 'arm';

/** What a scope names, merged from the scopes it lies within. */
export interface ScopeLabels {
  /** The socket, as the agent client numbers them. */
  connection?: number;
  /** The conversation (session id). */
  conversation?: string | null;
  turn?: string;
  /** The agent's thread a turn went out on. */
  thread?: string;
  run?: string;
}

/** Thrown into an await whose scope has ended. */
export class ScopeEnded extends Error {
  constructor(readonly scope: Scope, readonly reason: string) {
    super(`${scope.kind} ended: ${reason}`);
    this.name = 'ScopeEnded';
  }
}

export function isScopeEnded(err: unknown): err is ScopeEnded {
  return err instanceof ScopeEnded;
}

export class Scope {
  readonly user: UserTag;
  private endedBy: string | null = null;
  private readonly enders = new Set<(reason: string) => void>();
  private readonly outer: Scope[] = [];
  private readonly detach: Array<() => void> = [];
  private own: ScopeLabels;

  private constructor(readonly kind: ScopeKind, labels: ScopeLabels, within: readonly Scope[], user: UserTag) {
    this.user = user;
    this.own = labels;
    for (const scope of within) this.join(scope);
  }

  /** A root scope of the user holding the page now (`userScope()` is the shared one). */
  static root(kind: ScopeKind = 'user', labels: ScopeLabels = {}): Scope {
    return new Scope(kind, labels, [], userTag());
  }

  /** A scope within `within` (all of them): it ends when any of them ends. */
  static within(kind: ScopeKind, within: readonly Scope[], labels: ScopeLabels = {}): Scope {
    const user = within[0]?.user ?? userTag();
    return new Scope(kind, labels, within, user);
  }

  /** A scope within this one. */
  child(kind: ScopeKind, labels: ScopeLabels = {}): Scope {
    return Scope.within(kind, [this], labels);
  }

  /**
   * From now on this scope also lies within `outer` (a turn that went out on a socket ends with
   * it). An outer scope already ended ends this one at once.
   */
  join(outer: Scope): void {
    if (outer === this || this.outer.includes(outer)) return;
    if (outer.user !== this.user) {
      this.end('another user');
      return;
    }
    this.outer.push(outer);
    if (this.endedBy !== null) return;
    if (!outer.alive) {
      this.end(outer.reason ?? 'ended');
      return;
    }
    this.detach.push(outer.onEnd((reason) => this.end(reason)));
  }

  /** The labels of this scope and of those it lies within (its own win). */
  get labels(): ScopeLabels {
    const merged: ScopeLabels = {};
    for (const outer of this.outer) Object.assign(merged, outer.labels);
    return Object.assign(merged, this.own);
  }

  /** Adds what became known on the way (the socket a turn went out on). */
  label(more: ScopeLabels): void {
    this.own = { ...this.own, ...more };
  }

  get alive(): boolean {
    if (this.endedBy !== null) return false;
    if (!sameUser(this.user)) {
      this.end('the user changed');
      return false;
    }
    return true;
  }

  /** Why the scope ended; null while it is alive. */
  get reason(): string | null {
    return this.alive ? null : this.endedBy;
  }

  /** Ends the scope and every scope within it; awaits in it reject. A second end does nothing. */
  end(reason = 'ended'): void {
    if (this.endedBy !== null) return;
    this.endedBy = reason;
    for (const off of this.detach.splice(0)) off();
    for (const fn of [...this.enders]) {
      this.enders.delete(fn);
      try {
        fn(reason);
      } catch (err) {
        console.warn(`[scope] an end step of a ${this.kind} failed:`, err);
      }
    }
  }

  /** Runs `fn` once when the scope ends (at once when it has); returns the function that drops it. */
  onEnd(fn: (reason: string) => void): () => void {
    if (!this.alive) {
      fn(this.endedBy ?? 'ended');
      return () => undefined;
    }
    this.enders.add(fn);
    return () => {
      this.enders.delete(fn);
    };
  }

  /** Throws `ScopeEnded` once the scope has ended. */
  check(): void {
    if (!this.alive) throw new ScopeEnded(this, this.endedBy ?? 'ended');
  }

  /** The promise's outcome while the scope is alive; `ScopeEnded` as soon as it ends. */
  wait<T>(promise: PromiseLike<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      if (!this.alive) {
        Promise.resolve(promise).catch(() => undefined);
        reject(new ScopeEnded(this, this.endedBy ?? 'ended'));
        return;
      }
      const off = this.onEnd((reason) => reject(new ScopeEnded(this, reason)));
      Promise.resolve(promise).then(
        (value) => {
          off();
          if (this.alive) resolve(value);
          else reject(new ScopeEnded(this, this.endedBy ?? 'ended'));
        },
        (err: unknown) => {
          off();
          if (this.alive) reject(err);
          else reject(new ScopeEnded(this, this.endedBy ?? 'ended'));
        },
      );
    });
  }

  /**
   * The one way a frame that acts leaves: written through `write` only while the scope is alive.
   * False when refused or when `write` could not send it.
   */
  send<F>(frame: F, write: (frame: F) => boolean): boolean {
    if (!this.alive) return false;
    return write(frame);
  }
}

let userRoot: Scope = Scope.root('user');

/** The scope of the user holding the page; it ends at the next change of user. */
export function userScope(): Scope {
  if (!sameUser(userRoot.user)) {
    const left = userRoot;
    userRoot = Scope.root('user');
    left.end('the user changed');
  }
  return userRoot;
}

// Every scope of the previous user ends with it (their `alive` also checks the tag). A reset that
// ran before this one may already have taken the next user's scope: that one stays.
registerUserReset('userRoot', () => {
  userScope();
});
