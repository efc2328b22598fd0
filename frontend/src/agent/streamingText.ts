// The text of one streamed agent item: what arrived, and what the user reads (set-up details and
// the protocol's tags removed). A delta must not cost more as the message grows, so the text is
// cleaned in two parts: a frozen head, cleaned once, and the tail after the last paragraph break
// that no rule can reach across, cleaned again on each delta.
import {
  removePacingBlocks, restoreCardBlocks, sanitiseAgentText, sanitiseRules, setAsideCardBlocks, stripDirectivesWithin,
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
// The tail may start only with a letter that begins no line rule (WATCH, UPDATE) and no tag.
const BREAK = /\n\n(?=[A-TVXYZa-tvxyz])/g;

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
  return stripDirectivesWithin(sanitised);
}

export class StreamingText {
  private arrived: string;
  private frozenAt = 0;
  private frozenText = '';
  private shown: string;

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

  /** Moves the frozen head up to the last paragraph break that no rule can cross. */
  private freeze(): void {
    const open = this.arrived.slice(this.frozenAt);
    let last = -1;
    BREAK.lastIndex = 0;
    for (let m = BREAK.exec(open); m; m = BREAK.exec(open)) last = m.index + 2;
    if (last <= 0) return;
    const head = cleanClosedHead(open.slice(0, last));
    if (head === null) return;
    this.frozenText += head;
    this.frozenAt += last;
  }
}
