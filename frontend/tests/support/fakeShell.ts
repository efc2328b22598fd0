// A stand-in for the desktop shell's bridge: a table of command handlers and an event emitter,
// installed as the page's bridge global. It answers like the real shell: one reply per call,
// failures as error texts, unknown names with "Command {name} not found".
import type { ShellBridge } from '../../src/core/shellBridge';

export type CommandHandler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeShell {
  /** Every invocation in order, also those that failed. */
  calls: Array<{ command: string; args: Record<string, unknown> | undefined }>;
  handle(command: string, handler: CommandHandler): void;
  /** Delivers an event to the page's listeners. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  uninstall(): void;
}

export function installFakeShell(handlers: Record<string, CommandHandler> = {}): FakeShell {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: FakeShell['calls'] = [];

  const bridge: ShellBridge = {
    async invoke(command, args) {
      calls.push({ command, args });
      const handler = table.get(command);
      if (!handler) throw `Command ${command} not found`;
      try {
        const result = await handler(args);
        return result === undefined ? null : result;
      } catch (reason) {
        throw typeof reason === 'string' ? reason : String((reason as Error)?.message ?? reason);
      }
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
  };

  window.__ORBELINE_BRIDGE__ = bridge;
  return {
    calls,
    handle: (command, handler) => void table.set(command, handler),
    emit(event, payload) {
      for (const listener of [...(listeners.get(event) ?? [])]) listener(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall() {
      if (window.__ORBELINE_BRIDGE__ === bridge) delete window.__ORBELINE_BRIDGE__;
    },
  };
}
