// The Auto Mode goal form's output: its time limit read in any of the app's languages, and the one
// goal text handed to the agent.

const UNIT_WORDS: ReadonlyArray<readonly [string, readonly string[]]> = [
  ['h', ['h', 'hr', 'hrs', 'hour', 'hours', '小时', '小時', '时', '時', '시간', 'std', 'stunden', 'stunde', 'heure', 'heures', 'horas', 'hora', 'ч', 'часов', 'часа', 'час', 'saat', 'sa', 'giờ', 'g', 'घंटे', 'घंटा', 'ساعة', 'ساعات', 'س']],
  ['m', ['m', 'min', 'mins', 'minute', 'minutes', '分钟', '分鐘', '分', '분', 'minuten', 'minutos', 'мин', 'минут', 'минуты', 'dakika', 'dk', 'phút', 'p', 'मिनट', 'دقيقة', 'دقائق', 'د']],
  ['d', ['d', 'day', 'days', '天', '日', '일', 'tag', 'tage', 'jour', 'jours', 'j', 'días', 'dias', 'día', 'dia', 'д', 'дней', 'день', 'дня', 'gün', 'ngày', 'दिन', 'يوم', 'أيام']],
  ['s', ['s', 'sec', 'secs', 'second', 'seconds', '秒', '초', 'sekunden', 'sek', 'секунд', 'секунды', 'секунда', 'saniye', 'giây', 'सेकंड', 'ثانية', 'ثواني']],
];

const UNIT_OF = new Map<string, string>(UNIT_WORDS.flatMap(([unit, words]) => words.map((w) => [w, unit] as const)));

export const MAX_RUN_MS = 6 * 3_600_000;

function asciiDigits(text: string): string {
  return text
    .replace(/[０-９]/g, (c) => String(c.charCodeAt(0) - 0xff10))
    .replace(/[٠-٩]/g, (c) => String(c.charCodeAt(0) - 0x0660))
    .replace(/[۰-۹]/g, (c) => String(c.charCodeAt(0) - 0x06f0));
}

/** "90 分钟" → "90m", "3" → "3h"; an unknown unit leaves the text as it was (it then fails to parse). */
export function normaliseTimeLimit(input: string): string {
  const text = asciiDigits(input.trim()).replace(/\s+/g, '').toLowerCase();
  const match = /^(\d+(?:\.\d+)?)(.*)$/u.exec(text);
  if (!match) return text;
  const [, number, unit] = match as unknown as [string, string, string];
  if (unit === '') return `${number}h`;
  const mapped = UNIT_OF.get(unit);
  return mapped ? number + mapped : text;
}

const UNIT_MS: Readonly<Record<string, number>> = { s: 1_000, m: 60_000, h: 3_600_000, d: 86_400_000 };

/** Milliseconds of a normalised time limit, or null when it does not parse. */
export function parseTimeLimit(normalised: string): number | null {
  const match = /^(\d+(?:\.\d+)?)\s*([smhd])$/i.exec(normalised);
  if (!match) return null;
  return Number(match[1]) * UNIT_MS[match[2]!.toLowerCase()]!;
}

export interface GoalFields {
  freeText: string;
  targetEquity: string;
  targetReturn: string;
  timeLimit: string;
  maxLoss: string;
  maxExposure: string;
  maxTrade: string;
}

export const EMPTY_GOAL: GoalFields = { freeText: '', targetEquity: '', targetReturn: '', timeLimit: '', maxLoss: '', maxExposure: '', maxTrade: '' };

const filled = (v: string) => v.trim() !== '';

export function goalFormValid(f: GoalFields): boolean {
  return filled(f.targetEquity) || filled(f.targetReturn) || filled(f.timeLimit) || filled(f.freeText);
}

export function freeTextOnly(f: GoalFields): boolean {
  return filled(f.freeText) && !filled(f.targetEquity) && !filled(f.targetReturn) && !filled(f.timeLimit);
}

export function showsNoTimeLimitHint(f: GoalFields): boolean {
  return (filled(f.targetEquity) || filled(f.targetReturn)) && !filled(f.timeLimit) && !freeTextOnly(f);
}

export type GoalResult = { ok: true; text: string } | { ok: false; error: 'format' | 'too_long' };

/** The goal text of a filled form; `symbol` is the account currency's symbol. */
export function buildGoalText(f: GoalFields, symbol: string): GoalResult {
  const goals: string[] = [];
  if (filled(f.targetEquity)) goals.push(`reach a total equity of ${symbol}${f.targetEquity.trim()}`);
  if (filled(f.targetReturn)) goals.push(`gain ${f.targetReturn.trim()}%`);
  if (filled(f.timeLimit)) {
    const normalised = normaliseTimeLimit(f.timeLimit);
    const ms = parseTimeLimit(normalised);
    if (ms === null) return { ok: false, error: 'format' };
    if (ms > MAX_RUN_MS) return { ok: false, error: 'too_long' };
    goals.push(`within ${normalised}`);
  }
  const limits: string[] = [];
  if (filled(f.maxLoss)) limits.push(`max loss ${symbol}${f.maxLoss.trim()}`);
  if (filled(f.maxExposure)) limits.push(`max exposure ${symbol}${f.maxExposure.trim()}`);
  if (filled(f.maxTrade)) limits.push(`max single trade ${symbol}${f.maxTrade.trim()}`);
  const parts: string[] = [];
  if (goals.length) parts.push(`Goal: ${goals.join(', ')}.`);
  if (limits.length) parts.push(`Run-specific risk limits: ${limits.join(', ')}.`);
  if (filled(f.freeText)) parts.push(f.freeText.trim());
  return { ok: true, text: parts.join(' ') };
}
