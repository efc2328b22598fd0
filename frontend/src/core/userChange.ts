// One user's data never reaches the next. Every store that holds a user's data registers its reset
// here; the auth binding runs them all, in registration order and synchronously, when the
// signed-in user changes, before anything is loaded for the new user. Work started for a user
// (a load, a refresh, a save, a ticket fetch) takes a tag when it starts and drops its result
// when the tag is no longer current.

export type UserReset = () => void;

interface Entry {
  name: string;
  reset: UserReset;
}

const entries: Entry[] = [];
let generation = 0;

/**
 * Registers a store's reset under its name. A module evaluated again (hot reload, tests) replaces
 * its entry in place, so the order stays that of the first registration.
 */
export function registerUserReset(name: string, reset: UserReset): () => void {
  return registerIn(entries, name, reset);
}

/** One entry per name in `list` (a later registration replaces it); the returned call removes it. */
function registerIn(list: Entry[], name: string, reset: UserReset): () => void {
  const entry: Entry = { name, reset };
  const at = list.findIndex((e) => e.name === name);
  if (at >= 0) list[at] = entry;
  else list.push(entry);
  return () => {
    const i = list.indexOf(entry);
    if (i >= 0) list.splice(i, 1);
  };
}

/** The zustand store's initial state, put back whole (actions included). */
export function registerStoreReset<T>(
  name: string,
  store: { getInitialState(): T; setState(state: T, replace: true): void },
  more?: UserReset,
): () => void {
  return registerUserReset(name, () => {
    store.setState(store.getInitialState(), true);
    more?.();
  });
}

/** The registered names, in the order their resets run. */
export function registeredUserResets(): readonly string[] {
  return entries.map((e) => e.name);
}

// What a store holds for a user and could not save yet is not dropped with the rest: before any
// reset runs, it may put that away in the user's own storage for their next sign-in (a leaving
// hook), and a sign-out first gives the work that saves it a bounded time (a sign-out hook).
const leaving: Entry[] = [];
const beforeSignOut = new Map<string, () => Promise<void>>();

/** How long a sign-out waits for the last saves of the user signing out. */
export const SIGN_OUT_WAIT_MS = 3_000;

/** Registers what a store puts away for the user who is leaving; runs before every reset. */
export function registerUserLeaving(name: string, put: UserReset): () => void {
  return registerIn(leaving, name, put);
}

/** Registers the last save a store makes for the user signing out. */
export function registerBeforeSignOut(name: string, save: () => Promise<void>): () => void {
  beforeSignOut.set(name, save);
  return () => {
    if (beforeSignOut.get(name) === save) beforeSignOut.delete(name);
  };
}

/** Runs every sign-out save side by side, each given at most `limitMs`; never rejects. */
export async function settleBeforeSignOut(limitMs = SIGN_OUT_WAIT_MS): Promise<void> {
  await Promise.all([...beforeSignOut].map(async ([name, save]) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<void>((done) => {
      timer = setTimeout(done, limitMs);
    });
    try {
      await Promise.race([save(), late]);
    } catch (err) {
      console.warn(`[userChange] last save of ${name} failed:`, err);
    } finally {
      clearTimeout(timer);
    }
  }));
}

/** Runs every leaving hook, then every reset; one that throws does not keep the others from running. */
export function resetUserStores(): void {
  for (const { name, reset: put } of [...leaving]) {
    try {
      put();
    } catch (err) {
      console.error(`[userChange] putting away the data of ${name} failed:`, err);
    }
  }
  generation += 1;
  for (const { name, reset } of [...entries]) {
    try {
      reset();
    } catch (err) {
      console.error(`[userChange] reset of ${name} failed:`, err);
    }
  }
}

export type UserTag = number;

/** The tag of work starting now. */
export function userTag(): UserTag {
  return generation;
}

/** Whether the user that work tagged `tag` started for still holds the page. */
export function sameUser(tag: UserTag): boolean {
  return tag === generation;
}
