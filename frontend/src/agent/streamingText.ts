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
// The tail may start only at a line that begins with a letter that begins no line rule (WATCH,
// UPDATE) and no tag, or with a code fence.
const BREAK = /\n(?=[A-TVXYZa-tvxyz]|```)/g;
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
export function cleanClosedHead(head: string): string | null {
  if (leavesTagOpen(head, TAG_GROUPS)) return null;
  if (SHIELD_AT_END.test(head.trimEnd())) return null;
  const aside = setAsideCardBlocks(head);
  const rules = sanitiseRules();
  let text = aside.text;
  if (text.replace(TEXT_PATTERNS.FENCE, '').includes('```')) return null;
  for (let i = 0; i < 5; i += 1) text = rules[i]!(text);
  const lastTick = text.lastIndexOf('`');
  if (lastTick >= 0 && PATH_START.test(text.slice(lastTick + 1))) return null;
  for (let i = 5; i < 10; i += 1) text = rules[i]!(text);
  const sentenceEnd = Math.max(text.lastIndexOf('.'), text.lastIndexOf('!'), text.lastIndexOf('?'));
  if (INSTRUCTION_WORD.test(text.slice(sentenceEnd + 1))) return null;
  for (let i = 10; i < rules.length; i += 1) text = rules[i]!(text);
  const sanitised = restoreCardBlocks(text, aside.blocks);
  const withinLines = sanitised.replace(/NEXT_CHECK_SECONDS:[\s\d]*$/i, '');
  if (withinLines !== sanitised) return null;
  const pacingless = removePacingBlocks(sanitised);
  if (leavesTagOpen(pacingless, TAG_GROUPS)) return null;
  // An unfinished pacing tag is removed up to the end of the whole text, across any break.
  const lt = pacingless.lastIndexOf('<');
  if (lt >= 0 && PACING_TAG_START.test(pacingless.slice(lt))) return null;
  const cleaned = stripDirectivesWithin(sanitised);
  return leavesBlockOpen(cleaned) ? null : cleaned;
}

export class StreamingText {
  private arrived: string;
  private frozenAt = 0;
  private frozenText = '';
  private shown: string;
  /** Line breaks after the frozen head where it may grow, in order, and how far the text was searched. */
  private breaks: Array<{ at: number; failedFrom: number | null }> = [];
  private searchedTo = 0;

  constructor(initial: string) {
    this.arrived = initial;
    this.shown = '';
    this.refresh();
  }

  static sanitised(raw: string): string {
    return sanitiseAgentText(raw);
  }

  get raw(): string {
    return this.arrived;
  }

  get text(): string {
    return this.shown;
  }

  append(delta: string): void {
    if (!delta) return;
    this.arrived += delta;
    this.refresh();
  }

  private refresh(): void {
    this.freeze();
    const tail = cleanAgentText(this.arrived.slice(this.frozenAt));
    this.shown = tail === '' ? this.frozenText.trimEnd() : this.frozenText + tail;
  }

  /** Finds the line breaks in the text arrived since the last search (each text is searched once). */
  private findBreaks(): void {
    const from = Math.max(this.frozenAt, this.searchedTo - BREAK_AHEAD);
    const known = this.breaks.at(-1)?.at ?? this.frozenAt;
    const open = this.arrived.slice(from);
    BREAK.lastIndex = 0;
    for (let m = BREAK.exec(open); m; m = BREAK.exec(open)) {
      const at = from + m.index + 1;
      if (at > known) this.breaks.push({ at, failedFrom: null });
    }
    this.searchedTo = this.arrived.length;
  }

  /**
   * Moves the frozen head up to the last line break that no rule can cross. A place refused once
   * is not tried again while the head starts where it did (the same text gives the same answer),
   * so a delta costs the same however long the message grows.
   */
  private freeze(): void {
    this.findBreaks();
    let tries = 0;
    for (let i = this.breaks.length - 1; i >= 0 && tries < TRIES; i -= 1) {
      const place = this.breaks[i]!;
      if (place.failedFrom === this.frozenAt) continue;
      tries += 1;
      const head = cleanClosedHead(this.arrived.slice(this.frozenAt, place.at));
      if (head === null) {
        place.failedFrom = this.frozenAt;
        continue;
      }
      this.frozenText += head;
      this.frozenAt = place.at;
      this.breaks = this.breaks.slice(i + 1);
      return;
    }
  }
}
