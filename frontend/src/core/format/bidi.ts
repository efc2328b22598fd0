// Figures inside right-to-left text. The layout stays left to right in every language, but digits
// written after Arabic letters join the letters' run, and the figure's sign, unit or currency lands
// on the wrong side ("%احتمال النجاح: 58"). Held in a left-to-right isolate, a figure reads in its
// own order wherever it stands, and the words around it keep theirs.
const LRI = '\u2066';
const PDI = '\u2069';
const ISOLATES = /[\u2066-\u2069]/g;

/** Whether texts of `locale` run right to left (Arabic, Hebrew, Persian, Urdu). */
export function isRtlLocale(locale: string): boolean {
  return /^(ar|he|fa|ur)(?:[-_]|$)/i.test(locale);
}

/** `text` (a figure) as it must stand inside texts of `locale`: isolated where they run right to left. */
export function figureIn(locale: string, text: string): string {
  return isRtlLocale(locale) && text !== '' ? `${LRI}${text}${PDI}` : text;
}

/** A shown text without its isolates, as read back from a field or a copy. */
export function withoutIsolates(text: string): string {
  return text.replace(ISOLATES, '');
}
