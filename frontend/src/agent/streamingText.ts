// The text of one streamed agent item: what arrived, and what the user reads (set-up details and
// the protocol's tags removed). A delta must not cost more as the message grows, so the text is
// cleaned in two parts: a frozen head, cleaned once, and the tail after the last paragraph break
// that no rule can reach across, cleaned again on each delta.
import {
  leavesBlockOpen, removePacingBlocks, restoreCardBlocks, sanitiseAgentText, sanitiseRules, setAsideCardBlocks, stripDirectivesWithin,
  stripPacingDirectives, TEXT_PATTERNS,
} from './agentText';

export function cleanAgentText(raw: string): string {
  return stripPacingDirectives(sanitiseAgentText(raw));
}

const CARD_GROUPS: ReadonlyArray<readonly string[]> = [['plan_proposal'], ['auto_mode_proposal', 'insomnia_proposal']];
const FAMILY = ['insomnia_proposal', 'auto_mode_proposal', 'plan_proposal', 'sentinel_proposal', 'sentinel_arm'];
const PACING = ['equity_now', 'wake_in_secs', 'run_summary'];
const TAG_GROUPS: ReadonlyArray<readonly string[]> = [...CARD_GROUPS, FAMILY, ...PACING.map((name) => [name])];
const SHIELD_AT_END = /\u{1F6E1}\u{FE0F}?$/u;
const PACING_TAG_START = /^<\/?(?:equity_now|wake_in_secs|run_summary)/;
const PATH_START = /^(?:~\/|\.\/|\.\.\/|\/[^\s`/]+\/)/;
const INSTRUCTION_WORD = /\b[A-Za-z]*(?:run|execute|open|type|enter)\b/i;
// The tail may start only at a letter that begins no line rule (WATCH, UPDATE) and no tag, after a
// line break or a space (a long line holds no line break), or with a code fence at a line's start.
const BREAK = /(?:\n|( ))(?=[A-TVXYZa-tvxyz])|\n(?=```)/g;
// Rules that read across a space but not a line break: the last line of a head that ends at a space
// must not be a line rule's (WATCH, UPDATE), nor end in a section name's first word ("[market data]")
// or an assignment ("NAME = value"), and its last code span must be closed (`a = b`).
const LINE_RULE_START = /(?:^|\n)(?:[ \t>*-]*(?:\*\*)?WATCH|[ \t]*(?:\*\*)?UPDATE)[^\n]*$/i;
const SECTION_OPEN = /\[market $/i;
const ASSIGNS_ACROSS = /=[ \t]*$/;
// The longest look-ahead of BREAK: a line break this close to the end is looked at again.
const BREAK_AHEAD = 3;
// Places tried on one delta: the last one and a few before it (the last may lie in a fence still open).
const TRIES = 3;

/** True when a tag of the group is opened (in any case) after the group's last closing tag. */
function leavesTagOpen(text: string, groups: ReadonlyArray<readonly string[]>): boolean {
  const lower = text.toLowerCase();
  return groups.some((names) => {
    const opened = Math.max(...names.map((n) => lower.lastIndexOf(`<${n}`)));
    if (opened < 0) return false;
    return !names.some((n) => text.indexOf(`</${n}>`, opened) >= 0);
  });
}

/**
 * The cleaned form of a head that ends at a paragraph break, or null when a rule could reach
 * across that break (an open block, fence, code span or sentence that asks for a terminal).
 */
export function cleanClosedHead(head: string, atSpace = false): string | null {
  if (leavesTagOpen(head, TAG_GROUPS)) return null;
  if (SHIELD_AT_END.test(head.trimEnd())) return null;
  const aside = setAsideCardBlocks(head);
  const rules = sanitiseRules();
  let text = aside.text;
  if (text.replace(TEXT_PATTERNS.FENCE, '').includes('```')) return null;
  for (let i = 0; i < 5; i += 1) text = rules[i]!(text);
  const lastTick = text.lastIndexOf('`');
  if (lastTick >= 0 && PATH_START.test(text.slice(lastTick + 1))) return null;
  text = rules[5]!(text);
  if (atSpace && SECTION_OPEN.test(text)) return null;
  text = rules[6]!(text);
  if (atSpace && text.lastIndexOf('`') > text.lastIndexOf('\n')) return null;
  for (let i = 7; i < 10; i += 1) text = rules[i]!(text);
  const sentenceEnd = Math.max(text.lastIndexOf('.'), text.lastIndexOf('!'), text.lastIndexOf('?'));
  if (INSTRUCTION_WORD.test(text.slice(sentenceEnd + 1))) return null;
  text = rules[10]!(text);
  if (atSpace && ASSIGNS_ACROSS.test(text)) return null;
  for (let i = 11; i < rules.length; i += 1) text = rules[i]!(text);
  const sanitised = restoreCardBlocks(text, aside.blocks);
  const withinLines = sanitised.replace(/NEXT_CHECK_SECONDS:[\s\d]*$/i, '');
  if (withinLines !== sanitised) return null;
  const pacingless = removePacingBlocks(sanitised);
  // Lines as the line rules read them, after the removals that join lines.
  if (atSpace && LINE_RULE_START.test(pacingless.replace(TEXT_PATTERNS.NEXT_CHECK, ''))) return null;
  if (leavesTagOpen(pacingless, TAG_GROUPS)) return null;
  // An unfinished pacing tag is removed up to the end of the whole text, across any break.
  const lt = pacingless.lastIndexOf('<');
  if (lt >= 0 && PACING_TAG_START.test(pacingless.slice(lt))) return null;
  const cleaned = stripDirectivesWithin(sanitised);
  return leavesBlockOpen(cleaned) ? null : cleaned;
}

export class StreamingText {
  /** What arrived, as the frozen head and the rest: a delta never copies the whole text. */
  private frozenRaw = '';
  private open: string;
  private frozenAt = 0;
  private frozenText = '';
  private trimmedHead: { at: number; text: string } | null = null;
  private shown: string;
  /** Line breaks after the frozen head where it may grow, in order, and how far the text was searched. */
  private breaks: Array<{ at: number; atSpace: boolean; failedFrom: number | null }> = [];
  private searchedTo = 0;

  constructor(initial: string) {
    this.open = initial;
    this.shown = '';
    this.refresh();
  }

  static sanitised(raw: string): string {
    return sanitiseAgentText(raw);
  }

  get raw(): string {
    return this.frozenRaw + this.open;
  }

  get text(): string {
    return this.shown;
  }

  append(delta: string): void {
    if (!delta) return;
    this.open += delta;
    this.refresh();
  }

  private refresh(): void {
    this.freeze();
    const tail = cleanAgentText(this.open);
    this.shown = tail === '' ? this.headTrimmed() : this.frozenText + tail;
  }

  private headTrimmed(): string {
    if (this.trimmedHead?.at !== this.frozenAt) this.trimmedHead = { at: this.frozenAt, text: this.frozenText.trimEnd() };
    return this.trimmedHead.text;
  }

  /** Finds the line breaks in the text arrived since the last search (each text is searched once). */
  private findBreaks(): void {
    const from = Math.max(this.frozenAt, this.searchedTo - BREAK_AHEAD);
    const known = this.breaks.at(-1)?.at ?? this.frozenAt;
    const unsearched = this.open.slice(from - this.frozenAt);
    BREAK.lastIndex = 0;
    for (let m = BREAK.exec(unsearched); m; m = BREAK.exec(unsearched)) {
      const at = from + m.index + 1;
      if (at > known) this.breaks.push({ at, atSpace: m[1] !== undefined, failedFrom: null });
    }
    this.searchedTo = this.frozenAt + this.open.length;
  }

  /**
   * Moves the frozen head up to the last break that no rule can cross. A place refused once is not
   * tried again while the head starts where it did (the same text gives the same answer), so a delta
   * costs the same however long the message grows.
   */
  private freeze(): void {
    this.findBreaks();
    let tries = 0;
    for (let i = this.breaks.length - 1; i >= 0 && tries < TRIES; i -= 1) {
      const place = this.breaks[i]!;
      if (place.failedFrom === this.frozenAt) continue;
      tries += 1;
      const length = place.at - this.frozenAt;
      const head = cleanClosedHead(this.open.slice(0, length), place.atSpace);
      if (head === null) {
        place.failedFrom = this.frozenAt;
        continue;
      }
      this.frozenText += head;
      this.frozenRaw += this.open.slice(0, length);
      this.open = this.open.slice(length);
      this.frozenAt = place.at;
      this.breaks = this.breaks.slice(i + 1);
      return;
    }
  }
}
