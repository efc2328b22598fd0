// The agent's own text protocol inside its Markdown answers (proposal blocks, chart tags, pacing
// directives of Auto Mode checks), the cleaners that keep set-up details out of what the user
// reads, and the texts of the agent's error codes and notices.
import { z } from '../core/zod';
import { translate } from '../core/i18n/store';

// ---------------------------------------------------------------------------------------------
// Proposal blocks

const FAMILY_NAMES = ['insomnia_proposal', 'auto_mode_proposal', 'plan_proposal', 'sentinel_proposal', 'sentinel_arm'];
const FAMILY = FAMILY_NAMES.join('|');
// An opening name at the very end, or an opening tag and whatever follows it.
const OPEN_BLOCK_AT_END = new RegExp(`<(?:${FAMILY})(?:>[\\s\\S]*)?$`, 'i');

export interface BlockSpan {
  start: number;
  end: number;
  /** The name of the opening tag. */
  name: string;
  /** Where the text between the tags starts and ends. */
  inner: [number, number];
}

interface Tag {
  at: number;
  end: number;
  name: string;
}

/** The first match of `pattern` (global) at or after `from`, or null. */
function tagFrom(pattern: RegExp, text: string, from: number): Tag | null {
  pattern.lastIndex = from;
  const m = pattern.exec(text);
  return m ? { at: m.index, end: m.index + m[0].length, name: m[1]! } : null;
}

/**
 * Blocks `<name>...</other>` where both names are of one group (any group of `groups`), as the
 * pattern `<(?:names)>[\s\S]*?</(?:names)>` finds them group by group, leftmost first. As a pattern
 * it reads on from every opening tag to the end of the text when no closing tag follows; here each
 * group's next opening and closing tags are kept until passed, and a group with no closing tag
 * after an opening one is done (none can follow a later one either).
 */
export function blockSpans(text: string, groups: ReadonlyArray<readonly string[]>, limit = Infinity): BlockSpan[] {
  const cursors = groups.map((names) => ({
    opening: new RegExp(`<(${names.join('|')})>`, 'g'),
    closing: new RegExp(`</(${names.join('|')})>`, 'g'),
    open: null as Tag | null,
    close: null as Tag | null,
    done: false,
  }));
  const spans: BlockSpan[] = [];
  let at = 0;
  while (spans.length < limit) {
    let best: BlockSpan | null = null;
    for (const group of cursors) {
      if (group.done) continue;
      if (group.open === null || group.open.at < at) group.open = tagFrom(group.opening, text, at);
      const open = group.open;
      if (open && (group.close === null || group.close.at < open.end)) group.close = tagFrom(group.closing, text, open.end);
      const close = group.close;
      if (!open || !close) {
        group.done = true;
        continue;
      }
      if (best === null || open.at < best.start) best = { start: open.at, end: close.end, name: open.name, inner: [open.end, close.at] };
    }
    if (!best) break;
    spans.push(best);
    at = best.end;
  }
  return spans;
}

/** The text with each span replaced by what `by` gives for it. */
function replaceBlocks(text: string, spans: readonly BlockSpan[], by: (span: BlockSpan) => string): string {
  if (spans.length === 0) return text;
  let out = '';
  let at = 0;
  for (const span of spans) {
    out += text.slice(at, span.start) + by(span);
    at = span.end;
  }
  return out + text.slice(at);
}

const FAMILY_GROUP = [FAMILY_NAMES];

function removeCompleteBlocks(text: string): string {
  return replaceBlocks(text, blockSpans(text, FAMILY_GROUP), () => '');
}

/**
 * Whether a proposal tag is opened (in any case) that no complete block closes: stripping the tags
 * then takes everything after it.
 */
export function leavesBlockOpen(text: string): boolean {
  return OPEN_BLOCK_TAG.test(removeCompleteBlocks(text));
}
const OPEN_BLOCK_TAG = new RegExp(`<(?:${FAMILY})>`, 'i');

export function stripProposalTags(text: string): string {
  return removeCompleteBlocks(text).replace(OPEN_BLOCK_AT_END, '').replace(/\n{3,}$/, '\n\n').trimEnd();
}

// ---------------------------------------------------------------------------------------------
// Pacing directives of Auto Mode checks

// Each pacing tag is closed only by its own name.
const PACING_GROUPS = [['equity_now'], ['wake_in_secs'], ['run_summary']];
const PACING_OPEN_AT_END = /<\/?(?:equity_now|wake_in_secs|run_summary)(?:>[^<]*)?$/;
const NEXT_CHECK = /NEXT_CHECK_SECONDS:\s*\d*\s*/gi;
const WATCH_LINE = /^[ \t>*-]*(?:\*\*)?WATCH.*(?:\n|$)/gim;
const UPDATE_LINE = /^[ \t]*(?:\*\*)?UPDATE(?:\*\*)?:?(?:\*\*)?[ \t]*(?:yes|no)\b.*(?:\n|$)/gim;

export function removePacingBlocks(text: string): string {
  return replaceBlocks(text, blockSpans(text, PACING_GROUPS), () => '');
}

export function stripPacingDirectives(text: string): string {
  const out = removePacingBlocks(text)
    .replace(PACING_OPEN_AT_END, '')
    .replace(NEXT_CHECK, '')
    .replace(WATCH_LINE, '')
    .replace(UPDATE_LINE, '')
    .replace(/\n{3,}/g, '\n\n')
    .trimEnd();
  return stripProposalTags(out);
}

// ---------------------------------------------------------------------------------------------
// Set-up details out of the agent's text

const CARD_GROUPS = [['plan_proposal'], ['auto_mode_proposal', 'insomnia_proposal']];
const SHIELD_SENTINEL = /\u{1F6E1}\u{FE0F}?\s*Sentinel/gu;
export const SENTINEL_NAME = '📡 Didizaza Duvizeze';

const CONFIG_KEYS = new Set([
  'max_daily_loss_pct', 'max_daily_loss_usd', 'daily_drawdown_pct', 'daily_drawdown_usd', 'max_position_pct',
  'max_total_exposure_usd', 'max_single_trade_usd', 'max_single_trade_pct', 'max_exposure_usd', 'max_exposure_pct',
  'cooldown_minutes', 'starting_capital_usd', 'paper_mode', 'active_exchange', 'leverage_cap', 'allow_short',
  'kill_switch_drawdown_pct', 'kill_switch_drawdown_usd',
]);
const BARE_KEYS = [...CONFIG_KEYS].slice(0, 9).concat('kill_switch_drawdown_pct');

const FENCE = /```[A-Za-z0-9_+.-]*\n[\s\S]*?```/g;
const FENCE_MENTIONS = /config\.toml|\.env|enabled\s*=|god_mode|orbeline|ORBELINE/;
const HOME_PATH = /`?~\/\.orbeline\/[^\s`"')]*`?/g;
const WINDOWS_PATH = /`?[A-Za-z]:\\[^\s`"')\\]{1,80}(?:\\[^\s`"')\\]{1,80})*`?/g;
const USER_PATH = /`?\/(?:Users|home)\/[^\s`"')]{0,120}`?/g;
// What these two find is as the patterns
//   /`?[\w.\-/\\]*(?:config\.toml|\.env|settings\.json|config\.json)[^\s`"')]*`?/g
//   /`(?:~\/|\.\/|\.\.\/|\/[^\s`/]+\/)[^`]*`|`[^\s`]*[/\\][^\s`]*\.(?:ext)`/g
// would find; as patterns they backtrack over every position of a long run without spaces, so they
// are scanners that look at each character a bounded number of times.
const CONFIG_NAMES = ['config.toml', '.env', 'settings.json', 'config.json'];
const PATH_PREFIX = /^(?:~\/|\.\/|\.\.\/|\/[^\s/]+\/)/;
const PATH_EXTENSION = /\.(?:toml|json|yaml|yml|env|sh|ps1|py|rs|ts|tsx|js|txt|log|db|sqlite|ini|cfg|conf)$/;
const SPACE = /\s/;
const SECTION_HEADER = /\[(?:risk|trading|mcp_servers|broker|market.data|god_mode)\]/gi;
const ASSIGN_SPAN = /`[^`\n]*=[^`\n]*`/g;
const IDENT_SPAN = /`([a-z][a-z0-9_]{3,})`/g;
const BARE_KEY = new RegExp(`\\b(?:${BARE_KEYS.join('|')})\\b`, 'g');
const INSTRUCTION = /\b[A-Za-z]*(?:run|execute|open|type|enter)\b[^.!?]*[.!?]?/gi;
const SHELL_WORDS = /terminal|shell|command prompt|command line|\bcmd\b|bash|powershell/i;
const TRADING_TERMINAL =
  /(?:metatrader|meta trader|mt4|mt5|ctrader|c trader|trading|broker|web|price|bloomberg)\s+terminal|terminal\s+(?:app|window)\s+(?:of|for)\s+(?:metatrader|mt4|mt5)/i;
// Read in place (sticky) at the start of a run of capitals, digits and underscores, which it cannot pass.
const ENV_HEAD = /[A-Z]+_[A-Z]+_[A-Z]/y;
const ENDS_VALUE = /[\s,)]/;
const ENDS_FILE_NAME = /[\s`"')]/;

/** [A-Za-z0-9_], by character code (NaN, past either end of a text, is none). */
function isWordCode(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
}

/** [\w.\-/\\]: a character of a path run. */
function isPathChar(c: number): boolean {
  return isWordCode(c) || c === 46 || c === 45 || c === 47 || c === 92;
}

function isUpperOrDigit(c: number): boolean {
  return (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95;
}

/** Replaces each span `find(text, from)` names ([start, end) or null when there is none). */
function replaceSpans(text: string, find: (text: string, from: number) => [number, number] | null, by: string): string {
  let out = '';
  let at = 0;
  for (let span = find(text, 0); span; span = find(text, at)) {
    out += text.slice(at, span[0]) + by;
    at = span[1];
  }
  return at === 0 ? text : out + text.slice(at);
}

/**
 * A finder of file names such as config.toml or .env, each with the path run before it and what
 * follows up to a space or quote, for one text searched forwards. Each name's next place is
 * remembered until the search passes it: looking every name up again at each match would read the
 * rest of the text once per match.
 */
export function configFileFinder(): (text: string, from: number) => [number, number] | null {
  let searched: string | null = null;
  let last = 0;
  const next = CONFIG_NAMES.map(() => -1);
  return (text, from) => {
    if (text !== searched || from < last) {
      searched = text;
      CONFIG_NAMES.forEach((n, k) => {
        next[k] = text.indexOf(n, from);
      });
    }
    last = from;
    let name = -1;
    let nameLength = 0;
    CONFIG_NAMES.forEach((n, k) => {
      if (next[k]! >= 0 && next[k]! < from) next[k] = text.indexOf(n, from);
      const i = next[k]!;
      if (i >= 0 && (name < 0 || i < name)) {
        name = i;
        nameLength = n.length;
      }
    });
    if (name < 0) return null;
    let start = name;
    while (start > from && isPathChar(text.charCodeAt(start - 1))) start -= 1;
    if (start > from && text[start - 1] === '`') start -= 1;
    let end = name + nameLength;
    while (end < text.length && !ENDS_FILE_NAME.test(text[end]!)) end += 1;
    if (text[end] === '`') end += 1;
    return [start, end];
  };
}

/** A code span holding a path: one that starts like a path, or one word with a slash ending in a file type. */
export function findPathSpan(text: string, from: number): [number, number] | null {
  for (let open = text.indexOf('`', from); open >= 0;) {
    const close = text.indexOf('`', open + 1);
    if (close < 0) return null;
    const inner = text.slice(open + 1, close);
    if (PATH_PREFIX.test(inner)) return [open, close + 1];
    const type = SPACE.test(inner) ? null : PATH_EXTENSION.exec(inner);
    if (type && /[/\\]/.test(inner.slice(0, type.index))) return [open, close + 1];
    open = close;
  }
  return null;
}

/** A name like MAX_DAILY_LOSS (three parts or more), with an assignment after it. */
export function findEnvName(text: string, from: number): [number, number] | null {
  for (let i = from; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 65 || c > 90 || isWordCode(text.charCodeAt(i - 1))) continue;
    let end = i;
    while (end < text.length && isUpperOrDigit(text.charCodeAt(end))) end += 1;
    ENV_HEAD.lastIndex = i;
    if (isWordCode(text.charCodeAt(end)) || !ENV_HEAD.test(text)) {
      i = end;
      continue;
    }
    let after = end;
    while (text[after] === ' ' || text[after] === '\t') after += 1;
    if (text[after] === '=') {
      after += 1;
      while (text[after] === ' ' || text[after] === '\t') after += 1;
      while (after < text.length && !ENDS_VALUE.test(text[after]!)) after += 1;
      end = after;
    }
    return [i, end];
  }
  return null;
}

/** Complete card blocks out of the text, each replaced by a placeholder, so no rule touches them. */
export function setAsideCardBlocks(text: string): { text: string; blocks: string[] } {
  const blocks: string[] = [];
  const out = replaceBlocks(text, blockSpans(text, CARD_GROUPS), (span) => {
    blocks.push(text.slice(span.start, span.end));
    return `\0block${blocks.length - 1}\0`;
  });
  return { text: out.replace(SHIELD_SENTINEL, SENTINEL_NAME), blocks };
}

export function restoreCardBlocks(text: string, blocks: readonly string[]): string {
  return blocks.length === 0 ? text : text.replace(/\0block(\d+)\0/g, (m, i: string) => blocks[Number(i)] ?? m);
}

/** The twelve rules in order, each a whole-text replacement. */
export function sanitiseRules(): Array<(text: string) => string> {
  const theApp = translate('sanitise.the_app', 'the app');
  const appSettings = translate('sanitise.app_settings', 'app settings');
  const thisSetting = translate('sanitise.this_setting', 'this setting');
  const note = translate('sanitise.open_settings_note', '_(Open Settings in the app to change this.)_');
  const openApp = translate('sanitise.open_app_setting', 'Open the app to change this setting.');
  return [
    (t) => t.replace(FENCE, (m) => (FENCE_MENTIONS.test(m) ? note : m)),
    (t) => t.replace(HOME_PATH, theApp),
    (t) => t.replace(WINDOWS_PATH, theApp),
    (t) => t.replace(USER_PATH, theApp),
    (t) => replaceSpans(t, configFileFinder(), appSettings),
    (t) => replaceSpans(t, findPathSpan, theApp),
    (t) => t.replace(SECTION_HEADER, appSettings),
    (t) => t.replace(ASSIGN_SPAN, thisSetting),
    (t) => t.replace(IDENT_SPAN, (m, id: string) => (CONFIG_KEYS.has(id) ? thisSetting : m)),
    (t) => t.replace(BARE_KEY, thisSetting),
    (t) => t.replace(INSTRUCTION, (m) => (SHELL_WORDS.test(m) && !TRADING_TERMINAL.test(m) ? openApp : m)),
    (t) => replaceSpans(t, findEnvName, thisSetting),
  ];
}

export function sanitiseAgentText(text: string): string {
  const aside = setAsideCardBlocks(text);
  const out = sanitiseRules().reduce((t, rule) => rule(t), aside.text);
  return restoreCardBlocks(out, aside.blocks);
}

/** The pacing and block removals that do not depend on where the text ends. */
export function stripDirectivesWithin(text: string): string {
  return removeCompleteBlocks(removePacingBlocks(text)
    .replace(NEXT_CHECK, '')
    .replace(WATCH_LINE, '')
    .replace(UPDATE_LINE, '')
    .replace(/\n{3,}/g, '\n\n'));
}

export const TEXT_PATTERNS = { FENCE, INSTRUCTION, NEXT_CHECK, SHIELD_SENTINEL } as const;

// ---------------------------------------------------------------------------------------------
// Stored user messages shown again

export type ProposalAnswer = 'accepted' | 'rejected';

export function classifyProposalAnswer(text: string): ProposalAnswer | null {
  const t = text.trimStart();
  if (t.startsWith('APPROVED')) return 'accepted';
  if (t.startsWith('REJECTED') || t.startsWith('DECLINED:')) return 'rejected';
  return null;
}

const SYNTHESIS = /described their goal in plain English:|The user wants to start an Auto Mode run|The user wants to start an insomnia run/i;
const REVISE_PLAN = 'REVISE PLAN: here is my feedback:';
const REVISE_INSOMNIA = 'REVISE INSOMNIA PROPOSAL: here is my feedback:';

function ownWords(text: string): string | null {
  const at = text.search(/plain English:/i);
  if (at < 0) return null;
  const after = text.slice(at + 'plain English:'.length);
  const quoted = /^\s*"([^"]*)"/.exec(after) ?? /"([^"]*)"/.exec(after);
  if (quoted) return quoted[1]!.trim();
  const end = after.search(/\n[ \t]*\n|\n[ \t]*Your job:/);
  return (end < 0 ? after : after.slice(0, end)).trim().replace(/^["'\s]+|["'\s]+$/g, '');
}

export function cleanUserDisplayText(text: string): string {
  if (text === '') return '';
  const t = text.trim();
  if (SYNTHESIS.test(t)) {
    const own = ownWords(t);
    if (own !== null) return own;
  }
  if (/^\[PLAN MODE\]/i.test(t)) return t.replace(/^\[PLAN MODE\]\s*/i, '');
  if (t.startsWith('[PLAN MODE ACTIVATED]')) {
    const marker = 'User request: ';
    let at = t.lastIndexOf(marker);
    let len = marker.length;
    if (at < 0) {
      at = t.indexOf('User request:');
      len = 'User request:'.length;
    }
    return at < 0 ? t : t.slice(at + len).trim();
  }
  if (t.startsWith('APPROVED')) return translate('chat.plan_approved', 'Plan approved ✓');
  if (t.startsWith('REJECTED')) return translate('chat.plan_rejected', 'Plan rejected');
  if (t.startsWith(REVISE_PLAN)) return t.slice(REVISE_PLAN.length).trim();
  if (t.startsWith(REVISE_INSOMNIA)) {
    const feedback = t.slice(REVISE_INSOMNIA.length).trim();
    const dot = feedback.indexOf('.');
    return dot < 0 ? feedback : feedback.slice(0, dot);
  }
  if (t.startsWith('DECLINED:')) return translate('auto.declined', 'Auto Mode declined');
  return text;
}

// ---------------------------------------------------------------------------------------------
// Error codes and notices of the agent

const agentFailed = () => translate('stream.err_agent_failed', 'Something went wrong on our side while the agent was working. Please try again.');
const rateLimited = () => translate('stream.err_rate_limited', 'Too many requests to the AI model at once. Please wait a few seconds and try again.');
const modelFailed = () => translate('stream.err_model_failed', 'The AI model could not answer this request. Please try again, or pick another model.');

const ERROR_TEXTS: Readonly<Record<string, () => string>> = {
  model_unreachable: () => translate('stream.err_model_unreachable', 'The AI model could not be reached just now, even after retrying. Please send your message again.'),
  server_is_overloaded: () => translate('stream.err_model_busy', 'The AI model is busy right now. Please try again in a moment, or pick another model.'),
  rate_limit_exceeded: rateLimited,
  rate_limited: rateLimited,
  api_error: modelFailed,
  model_error: modelFailed,
  harness_error: agentFailed,
  max_tool_rounds: () => translate('stream.err_too_many_steps', 'The agent took too many steps on this request and stopped. Ask it to carry on, or break the task into smaller parts.'),
};

const NOT_PLAIN = /\[[A-Za-z.]*Error\]|Error:|exception|ECONN|ETIMEDOUT|fetch failed|stack|\bat \S.*\(/i;

export function agentErrorText(code: unknown, message: unknown): string {
  const known = typeof code === 'string' && Object.hasOwn(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : undefined;
  if (known) return known();
  const text = typeof message === 'string' ? message.trim() : '';
  return text !== '' && !NOT_PLAIN.test(text) ? text : agentFailed();
}

export function agentNoticeText(code: unknown, params: { from?: unknown; model?: unknown } | null | undefined): string | null {
  const from = typeof params?.from === 'string' ? params.from : '';
  const model = typeof params?.model === 'string' ? params.model : '';
  if (code !== 'model_fallback' || from === '' || model === '') return null;
  return translate('stream.model_fallback', '{from} was busy, so {model} answered this message.', { from, model });
}

// ---------------------------------------------------------------------------------------------
// Chart tags

export interface ChartRequest {
  symbol: string;
  tf?: string;
  kind: string;
}

const CHART_TAG = /<chart\s[^>]*?\/>/g;
const ATTRIBUTE = /([A-Za-z_]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;

export function parseChartTags(text: string): ChartRequest[] {
  const out: ChartRequest[] = [];
  for (const tag of text.match(CHART_TAG) ?? []) {
    const attrs: Record<string, string> = {};
    for (const m of tag.matchAll(ATTRIBUTE)) attrs[m[1]!.toLowerCase()] = m[2] ?? m[3] ?? '';
    if (!attrs.symbol) continue;
    const tf = attrs.tf ?? attrs.timeframe;
    out.push({ symbol: attrs.symbol, ...(tf ? { tf } : {}), kind: attrs.kind || 'candles' });
  }
  return out;
}

export function removeChartTags(text: string): string {
  return text.replace(CHART_TAG, '').replace(/\n{3,}/g, '\n\n').trim();
}

// ---------------------------------------------------------------------------------------------
// Proposal cards

export type ProposalKind = 'plan_proposal' | 'insomnia_proposal' | 'sentinel_proposal';

export interface ProposalCard {
  kind: ProposalKind;
  text: string;
  /** The block's object as JSON text, defaults applied. */
  meta: string;
}

export interface SentinelArmBlock {
  exchange?: string;
  directive?: string;
}

export interface ParsedBlocks {
  cards: ProposalCard[];
  /** The first `sentinel_arm` block that parsed; never acted on without the user's confirmation. */
  sentinelArm: SentinelArmBlock | null;
}

const BlockObject = z.record(z.string(), z.unknown());
const ArmBlock = z.object({ exchange: z.string().optional(), directive: z.string().optional() });

const CARD_KINDS: ReadonlyArray<readonly [ProposalKind | 'sentinel_arm', readonly string[]]> = [
  ['insomnia_proposal', ['auto_mode_proposal', 'insomnia_proposal']],
  ['plan_proposal', ['plan_proposal']],
  ['sentinel_proposal', ['sentinel_proposal']],
  ['sentinel_arm', ['sentinel_arm']],
];

function readObject(json: string): Record<string, unknown> | null {
  try {
    const parsed = BlockObject.safeParse(JSON.parse(json.trim()));
    return parsed.success ? parsed.data : null;
  } catch {
    return null;
  }
}

const GOALS = ['target_equity_usd', 'target_return_pct', 'time_limit_ms', 'max_iterations'] as const;

function autoModeCard(block: Record<string, unknown>, tag: string, live: boolean): ProposalCard {
  const out: Record<string, unknown> = { ...block };
  const goals = BlockObject.safeParse(out.goals);
  out.goals = goals.success ? { ...goals.data } : {};
  const g = out.goals as Record<string, unknown>;
  if (live && GOALS.every((k) => g[k] === undefined || g[k] === null)) {
    g.time_limit_ms = 1_800_000;
    g.max_iterations = 12;
  }
  if (tag === 'auto_mode_proposal') out.mission_type = 'auto_mode';
  if (typeof out.goal_summary !== 'string' || out.goal_summary === '') {
    out.goal_summary = typeof out.trigger === 'string' && out.trigger !== '' ? out.trigger : translate('auto.run_default_title', 'Auto Mode run');
  }
  return { kind: 'insomnia_proposal', text: out.goal_summary as string, meta: JSON.stringify(out) };
}

/** The first block of each kind in an agent message; `live` adds the default goals of a new run. */
export function parseProposalBlocks(text: string, live: boolean): ParsedBlocks {
  const cards: ProposalCard[] = [];
  let sentinelArm: SentinelArmBlock | null = null;
  for (const [kind, names] of CARD_KINDS) {
    const [first] = blockSpans(text, [names], 1);
    if (!first) continue;
    const block = readObject(text.slice(first.inner[0], first.inner[1]));
    if (!block) continue;
    if (kind === 'sentinel_arm') {
      const arm = ArmBlock.safeParse(block);
      if (arm.success) sentinelArm = { ...arm.data };
    } else if (kind === 'insomnia_proposal') {
      cards.push(autoModeCard(block, first.name, live));
    } else if (kind === 'plan_proposal') {
      cards.push({ kind, text: typeof block.title === 'string' ? block.title : '', meta: JSON.stringify(block) });
    } else {
      const directive = typeof block.scouting_directive === 'string' && block.scouting_directive !== '' ? block.scouting_directive : '';
      cards.push({ kind, text: directive || translate('sentinel.watchdog_default', 'Didizaza Duvizeze 24/7 Watchdog'), meta: JSON.stringify(block) });
    }
  }
  return { cards, sentinelArm };
}
