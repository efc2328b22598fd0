// The text being dictated into, kept apart from what the user types meanwhile: where the next
// words go, which words are still grey (interim), and whether the user edited inside them.

export interface DictationText {
  text: string;
  anchor: number;
  interim: { start: number; end: number } | null;
  /** The user edited inside the grey words: the rest of that phrase is ignored. */
  suppress: boolean;
}

const CLOSING = new Set(['.', ',', '!', '?', ';', ':', '%', ')', ']', '}', '、', '。', '，', '！', '？']);

export function isCjk(ch: string | undefined): boolean {
  if (!ch) return false;
  const c = ch.charCodeAt(0);
  return (c >= 0x3000 && c <= 0x303f) || (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x4dbf)
    || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xffef);
}

const isBlank = (ch: string) => /\s/.test(ch);
const clamp = (n: number, max: number) => Math.max(0, Math.min(max, n));

export function startText(text: string, caret: number): DictationText {
  return { text, anchor: clamp(caret, text.length), interim: null, suppress: false };
}

/** Puts words at a position with the blanks the neighbours need. */
export function insertWords(text: string, at: number, words: string): { text: string; start: number; end: number; trail: number } {
  const before = at > 0 ? text[at - 1] : undefined;
  const after = at < text.length ? text[at] : undefined;
  const first = words[0]!;
  const last = words[words.length - 1]!;
  const blankBefore = before !== undefined && !isBlank(before) && !CLOSING.has(first) && !isCjk(before) && !isCjk(first);
  const blankAfter = after !== undefined && !isBlank(after) && !CLOSING.has(after) && !isCjk(after) && !isCjk(last);
  const inserted = `${blankBefore ? ' ' : ''}${words}${blankAfter ? ' ' : ''}`;
  return { text: text.slice(0, at) + inserted + text.slice(at), start: at, end: at + inserted.length, trail: blankAfter ? 1 : 0 };
}

function withoutGrey(m: DictationText): DictationText {
  if (!m.interim) return m;
  const { start, end } = m.interim;
  return { ...m, text: m.text.slice(0, start) + m.text.slice(end), anchor: start, interim: null };
}

export function applyInterim(m: DictationText, raw: string): DictationText {
  if (m.suppress) return m;
  const words = raw.trim();
  const base = withoutGrey(m);
  if (!words) return base;
  const ins = insertWords(base.text, base.anchor, words);
  return { ...base, text: ins.text, interim: { start: ins.start, end: ins.end } };
}

export function applyFinal(m: DictationText, raw: string): DictationText {
  if (m.suppress) return { ...m, suppress: false, interim: null };
  const words = raw.trim();
  const base = withoutGrey(m);
  if (!words) return base;
  const ins = insertWords(base.text, base.anchor, words);
  return { ...base, text: ins.text, anchor: ins.end - ins.trail, interim: null };
}

/** End of dictation keeping the grey words as ordinary text. */
export function keepGrey(m: DictationText): DictationText {
  return m.interim ? { ...m, anchor: m.interim.end, interim: null } : m;
}

/** End of dictation dropping the grey words. */
export function dropGrey(m: DictationText): DictationText {
  return withoutGrey(m);
}

/** Where an edit from `before` to `after` lies: common prefix a, common suffix r. */
export function editSpan(before: string, after: string): { a: number; r: number } {
  let a = 0;
  const max = Math.min(before.length, after.length);
  while (a < max && before[a] === after[a]) a += 1;
  let r = 0;
  while (r < max - a && before[before.length - 1 - r] === after[after.length - 1 - r]) r += 1;
  return { a, r };
}

/** The user changed the field's text to `next`. */
export function applyUserEdit(m: DictationText, next: string): DictationText {
  if (next === m.text) return m;
  const { a, r } = editSpan(m.text, next);
  const l = m.text.length - r;
  const d = next.length - r - a;
  const u = next.length - m.text.length;
  if (m.interim) {
    const { start, end } = m.interim;
    if (l <= start) return { ...m, text: next, anchor: clamp(m.anchor + u, next.length), interim: { start: start + u, end: end + u } };
    if (a >= end) return { ...m, text: next };
    return { text: next, anchor: clamp(Math.max(a + d, end + u), next.length), interim: null, suppress: true };
  }
  const anchor = m.anchor >= l ? m.anchor + u : m.anchor > a ? a + d : m.anchor;
  return { ...m, text: next, anchor: clamp(anchor, next.length) };
}

/** Where a caret at `caret` goes when dictation changes the text from `before` to `after`. */
export function caretAfterChange(before: string, after: string, caret: number): number {
  if (before === after) return caret;
  const { a, r } = editSpan(before, after);
  const l = before.length - r;
  if (caret >= l) return clamp(caret + after.length - before.length, after.length);
  if (caret > a) return after.length - r;
  return caret;
}
