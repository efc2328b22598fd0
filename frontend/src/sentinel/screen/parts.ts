// Lists inside the Sentinel's record, read item by item through a schema: the readable items are
// kept and the rest counted, so a section can say how many it could not read.
import type { z } from '../../core/zod';

/** At most this many items are read from one list of one record. */
export const MAX_PARTS = 5_000;

/** The readable parts of a list from outside (each beside the value it was read from), and how many could not be read. */
export function readParts<T>(value: unknown, schema: z.ZodType<T>): { items: T[]; raws: unknown[]; unreadable: number } {
  if (!Array.isArray(value)) return { items: [], raws: [], unreadable: value === undefined || value === null ? 0 : 1 };
  const items: T[] = [];
  const raws: unknown[] = [];
  let unreadable = Math.max(0, value.length - MAX_PARTS);
  for (const item of value.slice(0, MAX_PARTS)) {
    const read = schema.safeParse(item);
    if (read.success) {
      items.push(read.data);
      raws.push(item);
    } else unreadable += 1;
  }
  return { items, raws, unreadable };
}
