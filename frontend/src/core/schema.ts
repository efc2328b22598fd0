// Reading data from outside by its shape. A member of the wrong type is dropped (or takes its
// default); a record that cannot be read is skipped, and the skip is reported once, not on every
// poll that brings the same record again.
import { z } from './zod';

/** A text member; any other type is dropped. */
export const optionalText = z.string().optional().catch(undefined);
/** A boolean member; any other type is dropped. */
export const optionalFlag = z.boolean().optional().catch(undefined);
/** A finite number member; any other type is dropped. */
export const optionalNumber = z.number().optional().catch(undefined);
/** A text that may be null (shown as nothing); any other type is dropped. */
export const optionalNullableText = z.string().nullable().optional().catch(undefined);

/** A finite number, or one sent as text ("0.5", as many venues send amounts); anything else is none. */
export function toAmount(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** A required amount: a number or numeric text, read as a number; anything else fails the record. */
export const amount = z.custom<number>((value) => toAmount(value) !== null).transform((value) => toAmount(value) as number);
/** An amount member that may be null; any other type is dropped. */
export const optionalAmount = amount.nullable().optional().catch(undefined);
/** An id sent as text or as a number, read as text. */
export const idText = z.union([z.string(), z.number().transform((n) => String(n))]);
/** An optional id; any other type is dropped. */
export const optionalId = idText.nullable().optional().catch(undefined);

/** A list of texts; items of other types are dropped, a member that is not a list gives none. */
export const textList = (max = 100) =>
  z.array(z.unknown()).catch([]).transform((items) => items.slice(0, max).filter((v): v is string => typeof v === 'string'));

const reported = new Set<string>();

/** Logs a note the first time it comes, with what it was about; the same note again is not logged. */
export function reportOnce(note: string, ...detail: unknown[]): void {
  if (reported.has(note)) return;
  reported.add(note);
  console.warn(note, ...detail);
}

function reportSkipped(what: string, skipped: number): void {
  reportOnce(`[${what}] skipped ${skipped} unreadable record${skipped === 1 ? '' : 's'}`);
}

/**
 * The readable records of a list from outside, at most `max` of them. Anything but a list gives an
 * empty one; unreadable records are left out and reported once per reader.
 */
export function readList<T>(value: unknown, schema: z.ZodType<T>, what: string, max = 1000): T[] {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  let skipped = 0;
  for (const item of value.slice(0, max)) {
    const read = schema.safeParse(item);
    if (read.success) out.push(read.data);
    else skipped += 1;
  }
  if (skipped > 0) reportSkipped(what, skipped);
  return out;
}

/** A list member inside a record: its readable items, never a reason to drop the record. */
export function listOf<T>(schema: z.ZodType<T>, what: string, max = 100) {
  return z.unknown().transform((value) => readList(value, schema, what, max));
}

/** One record from outside, or null (reported once) when it cannot be read. */
export function readRecord<T>(value: unknown, schema: z.ZodType<T>, what: string): T | null {
  const read = schema.safeParse(value);
  if (read.success) return read.data;
  reportSkipped(what, 1);
  return null;
}

/** For tests: report every skip again. */
export function resetReadReports(): void {
  reported.clear();
}
