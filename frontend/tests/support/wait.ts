// For vi.waitFor: its 1 s default is a time limit a busy machine can miss; this one only ends a wait
// that would never succeed.
export const WAIT = { timeout: 30_000 };
