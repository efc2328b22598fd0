// The plan the agent proposes, read from the item's meta; anything malformed reads as absent.
export interface PlanStep {
  step: number;
  action: string;
  detail?: string;
}

export interface PlanProposal {
  title: string;
  summary: string;
  steps: PlanStep[];
  tools_used: string[];
  risk_note: string | null;
  details: string | null;
  needs_insomnia: boolean;
  insomnia_reason: string | null;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v : null);

export function parsePlanProposal(meta: string | undefined | null): PlanProposal | null {
  let raw: unknown;
  try {
    raw = JSON.parse(meta ?? '');
  } catch {
    return null;
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const o = raw as Record<string, unknown>;
  const steps = Array.isArray(o.steps) ? o.steps : [];
  return {
    title: text(o.title),
    summary: text(o.summary),
    steps: steps.flatMap((s, i): PlanStep[] => {
      if (typeof s === 'string') return [{ step: i + 1, action: s }];
      if (typeof s !== 'object' || s === null) return [];
      const r = s as Record<string, unknown>;
      const n = Number(r.step);
      const detail = text(r.detail);
      return [{ step: Number.isFinite(n) && n > 0 ? n : i + 1, action: text(r.action), ...(detail ? { detail } : {}) }];
    }),
    tools_used: Array.isArray(o.tools_used) ? o.tools_used.filter((t): t is string => typeof t === 'string') : [],
    risk_note: textOrNull(o.risk_note),
    details: textOrNull(o.details),
    needs_insomnia: o.needs_insomnia === true,
    insomnia_reason: textOrNull(o.insomnia_reason),
  };
}

/** Whether the item's plan asks for Auto mode; an unreadable meta counts as no. */
export function needsInsomnia(meta: string | undefined | null): boolean {
  return parsePlanProposal(meta)?.needs_insomnia === true;
}
