// Typed access to the desktop shell's bridge. The desktop path is chosen by the bridge's presence;
// in a plain browser there is none and callers take their browser path.

export type Unlisten = () => void;

export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __ORBELINE_BRIDGE__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__ORBELINE_BRIDGE__;
}

export function isDesktop(): boolean {
  return shellBridge() !== undefined;
}

export const NO_BRIDGE = 'desktop bridge unavailable';

/** The shell rejects with its error text; anything else thrown on the way is turned into text too. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/**
 * Invokes a shell command (application commands by name, plugin commands as
 * "plugin:<name>|<command>"). Always rejects with a text.
 */
export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) throw NO_BRIDGE;
  try {
    return (await (args === undefined ? bridge.invoke(command) : bridge.invoke(command, args))) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Subscribes to a shell event; the release function works once. */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = shellBridge();
  if (!bridge) throw NO_BRIDGE;
  let release: Unlisten | null;
  try {
    release = await bridge.listen(event, handler);
  } catch (reason) {
    throw errorText(reason);
  }
  return () => {
    const r = release;
    release = null;
    r?.();
  };
}
