import { describe, expect, it, vi } from 'vitest';
import { isScopeEnded, Scope, ScopeEnded, userScope } from '../src/core/scope';
import { resetUserStores } from '../src/core/userChange';
import { deferred } from './support/deferred';

describe('a scope', () => {
  it.each<[string, (s: { user: Scope; conversation: Scope; connection: Scope; turn: Scope }) => void]>([
    ['ending it', ({ turn }) => turn.end('stopped')],
    ['ending its conversation', ({ conversation }) => conversation.end('switched')],
    ['ending the socket it joined', ({ connection }) => connection.end('closed')],
    ['a change of user', () => resetUserStores()],
  ])('ends with %s: its awaits reject, its frames are refused, its end steps run once', async (_name, endIt) => {
    const user = userScope();
    const conversation = user.child('conversation', { conversation: 's-1' });
    const connection = user.child('connection', { connection: 3 });
    const turn = conversation.child('turn');
    turn.join(connection);
    expect(turn.labels).toEqual({ conversation: 's-1', connection: 3 });
    const waiting = deferred<string>();
    const awaited = turn.wait(waiting.promise);
    const ended = vi.fn();
    turn.onEnd(ended);
    const write = vi.fn(() => true);
    expect(turn.send('before', write)).toBe(true);

    endIt({ user, conversation, connection, turn });
    await expect(awaited).rejects.toBeInstanceOf(ScopeEnded);
    waiting.resolve('late');
    expect(turn.alive).toBe(false);
    expect(turn.send('after', write)).toBe(false);
    expect(write.mock.calls).toEqual([['before']]);
    turn.end('again');
    expect(ended).toHaveBeenCalledTimes(1);
    expect(() => turn.check()).toThrow(ScopeEnded);
  });

  it('passes on what settles while it lives; an outcome arriving after its end is refused', async () => {
    const turn = userScope().child('turn');
    await expect(turn.wait(Promise.resolve(1))).resolves.toBe(1);
    await expect(turn.wait(Promise.reject(new Error('no')))).rejects.toThrow('no');
    const late = deferred<number>();
    const awaited = turn.wait(late.promise);
    late.resolve(2);
    turn.end('stopped');
    const err = await awaited.catch((e: unknown) => e);
    expect(isScopeEnded(err)).toBe(true);
  });

  it('joined to a scope already ended, or of another user, is ended at once', () => {
    const gone = userScope().child('connection');
    gone.end('closed');
    const turn = userScope().child('turn');
    turn.join(gone);
    expect(turn.reason).toBe('closed');
    const before = userScope().child('conversation');
    resetUserStores();
    const after = userScope().child('turn');
    after.join(before);
    expect(after.alive).toBe(false);
    expect(userScope().alive).toBe(true);
  });
});
