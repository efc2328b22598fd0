// Components other areas register by kind, each loaded on first need as its own chunk. The lazy
// component is made once per kind: a new one on every render would remount the card.
import { lazy, type ComponentType } from 'react';

export type KindLoader<P> = () => Promise<{ default: ComponentType<P> }>;

export interface LazyByKind<P> {
  register(kind: string, load: KindLoader<P>): void;
  /** The kind's component, or null when no area registered it. */
  component(kind: string): ComponentType<P> | null;
}

export function lazyByKind<P>(): LazyByKind<P> {
  const loaders = new Map<string, KindLoader<P>>();
  const made = new Map<string, ComponentType<P>>();
  return {
    register(kind, load) {
      loaders.set(kind, load);
      made.delete(kind);
    },
    component(kind) {
      const known = made.get(kind);
      if (known) return known;
      const load = loaders.get(kind);
      if (!load) return null;
      const card = lazy(load) as unknown as ComponentType<P>;
      made.set(kind, card);
      return card;
    },
  };
}
