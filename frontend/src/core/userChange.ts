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
  const entry: Entry = { name, reset };
  const at = entries.findIndex((e) => e.name === name);
  if (at >= 0) entries[at] = entry;
  else entries.push(entry);
  return () => {
    const i = entries.indexOf(entry);
    if (i >= 0) entries.splice(i, 1);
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

/** Runs every reset; one that throws does not keep the others from running. */
export function resetUserStores(): void {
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
