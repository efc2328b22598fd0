// The harness build's `zustand`: the library itself, with every store `create` makes kept in a list,
// so that a fixture mounted in place of another finds each store as a fresh page load left it.
import { create as createBound, type UseBoundStore } from 'zustand/react';
import type { StateCreator, StoreApi } from 'zustand/vanilla';

export * from 'zustand/vanilla';
export * from 'zustand/react';

type AnyStore = UseBoundStore<StoreApi<unknown>>;
const stores: AnyStore[] = [];
let loaded: Map<AnyStore, unknown> | null = null;

function register<T>(init: StateCreator<T, [], []>): UseBoundStore<StoreApi<T>> {
  const store = createBound<T>()(init);
  stores.push(store as AnyStore);
  return store;
}

export const create = (<T>(init?: StateCreator<T, [], []>) => (init ? register(init) : register)) as typeof createBound;

/** Takes every store's state as it stands once the page's modules have run. */
export function rememberLoadedStores(): void {
  loaded = new Map(stores.map((store) => [store, store.getState()]));
}

/** Takes one store's state again, once what the load started for it has come. */
export function rememberLoadedStore(store: unknown): void {
  loaded?.set(store as AnyStore, (store as AnyStore).getState());
}

/** Puts every store back as `rememberLoadedStores` found it (a store made later: its initial state). */
export function restoreLoadedStores(): void {
  for (const store of stores) store.setState(loaded?.has(store) ? loaded.get(store) : store.getInitialState(), true);
}
