// What a message from the composer becomes before it reaches the agent: the plan-mode wrapper, the
// Auto Mode goal request and the halt word of a running run.

export type PromptMode = 'default' | 'plan' | 'insomnia';

const PLAN_RULES = [
  '[PLAN MODE ACTIVATED]',
  [
    'You MUST follow these rules EXACTLY for this response:',
    "1. Analyse the user's request using market-data or technical-analysis tools if needed.",
    '2. DO NOT call broker, risk, or any order-placement tools.',
    '3. DO NOT place, simulate, or confirm any trades.',
    '4. At the END of your response, output EXACTLY ONE <plan_proposal> block in this JSON format:',
  ].join('\n'),
  [
    '<plan_proposal>',
    '{',
    '  "title": "Short plan name (≤10 words)",',
    '  "summary": "One sentence describing what the plan does and why.",',
    '  "steps": [',
    '    { "step": 1, "action": "First thing to do", "detail": "Optional explanation" },',
    '    { "step": 2, "action": "Second thing to do", "detail": "Optional explanation" }',
    '  ],',
    '  "tools_used": ["place_order", "set_stop_loss"],',
    '  "risk_note": "Key risk or constraint to flag, or null",',
    '  "details": "Optional. Deeper analysis, rationale, levels, or context in markdown — rendered in an expandable section, so include rich detail here beyond the one-line summary and steps. Use it generously when there is more to explain; set null if there is nothing extra.",',
    '  "needs_insomnia": false,',
    '  "insomnia_reason": null',
    '}',
    '</plan_proposal>',
  ].join('\n'),
  'SET "needs_insomnia": true (and a one-line "insomnia_reason") whenever the plan requires monitoring the market, ' +
    'waiting for a condition, conditional or timed entry, or acting over a period — anything that cannot be completed in a ' +
    'single immediate step. Examples that REQUIRE Auto Mode: "scalp X for Y% over N minutes", "enter when RSI crosses 55", ' +
    '"monitor for the next hour", "watch and act when conditions align". Only set false for a plan that executes fully right ' +
    'now in one shot (e.g. "place a single bracket order now").',
  'The UI will render a card with Accept / Revise / Reject buttons. Do NOT execute anything until the user clicks Accept.',
  '⚠️ REMINDER: You MUST end your response with the <plan_proposal> JSON block above. Even if tools fail or data is limited: ' +
    'still output the block based on what you have. No block = no card for the user.',
];

/** The words in front of a plan-mode message, ending with "User request: ". */
export const PLAN_MODE_PREFIX = `${PLAN_RULES.join('\n\n')}\n\nUser request: `;

/** Card replies pass through plan mode untouched. */
const PLAN_ANSWERS = ['APPROVED', 'REVISE PLAN', 'REJECTED'];

export function withPlanPrefix(text: string): string {
  return PLAN_MODE_PREFIX + text;
}

export function synthesisRequest(goal: string): string {
  return [
    'The user wants to start an Auto Mode run and described their goal in plain English:',
    '',
    `"${goal}"`,
    '',
    'Your job:',
    '1. Extract specific, measurable trading goals from the description (target equity, target return %, time limit, max iterations).',
    '2. If you can extract at least one clear goal, emit a single <auto_mode_proposal> block for the user to confirm before any run starts.',
    '3. CRITICAL TIME LIMIT RULE: time_limit_ms CANNOT exceed 21600000 ms (6 hours). If the user specifies a time limit longer than 6 hours, clamp time_limit_ms to 21600000 (6h) and say that anything meant to run longer belongs to Didizaza Duvizeze.',
    '4. If the description is too vague or you cannot extract any concrete goal from it, DO NOT emit a proposal. Instead, reply conversationally explaining what was unclear and ask the user to be more specific (e.g. "gain 2% on BTC today" or "reach $1500 within 12 hours").',
    'Do not start any run. Do not take any trading actions. Only interpret and propose (or clarify).',
  ].join('\n');
}

export interface OutgoingMessage {
  /** What goes to the agent; null when nothing is sent. */
  text: string | null;
  displayText?: string;
  /** The conversation's run is halted with "user typed halt". */
  halt: boolean;
  /** The run engine hears that the user chipped in. */
  chipIn: boolean;
}

/**
 * The send rules of the chat: `messageMode` is the mode the composer sent with, `viewMode` the
 * conversation's; `runRunning` whether its Auto Mode run is running.
 */
export function shapeMessage(
  rawText: string, messageMode: PromptMode, viewMode: PromptMode, runRunning: boolean, displayText?: string,
): OutgoingMessage {
  const text = rawText.trim();
  if (runRunning && text.toLowerCase() === 'halt') return { text: null, halt: true, chipIn: false };
  const chipIn = runRunning && text !== '';
  const mode = messageMode === 'default' ? viewMode : messageMode;
  if (mode === 'plan' && text !== '' && !PLAN_ANSWERS.some((p) => text.startsWith(p))) {
    return { text: withPlanPrefix(text), displayText: displayText ?? text, halt: false, chipIn };
  }
  return { text, ...(displayText !== undefined ? { displayText } : {}), halt: false, chipIn };
}

/** The name of a conversation created by its first message. */
export function conversationTitle(text: string, firstFileName?: string): string {
  const t = text.trim();
  return (t || firstFileName || '').slice(0, 40);
}
