// For vi.waitFor: its 1 s default is a time limit a busy machine can miss; this one only ends a wait
// that would never succeed. On a heavily loaded machine loading one lazy chunk of the app has taken
// over 30 s, so the limit stays far above that; a load a test can do first belongs in a hook.
export const WAIT = { timeout: 120_000 };
