// When to ask for feedback: after a few agent turns, again at most every 30 days, never once sent.
import { create } from 'zustand';
import { readStorage, writeStorage } from '../../core/storage';

export const FEEDBACK_PROMPT_KEY = 'orbeline:feedback-prompt';
export const MIN_TURNS = 3;
export const PROMPT_PAUSE_MS = 2_592_000_000;

export interface FeedbackRecord {
  completedTurns: number;
  lastPromptedAt: number | null;
  lastSubmittedAt: number | null;
}

const EMPTY: FeedbackRecord = { completedTurns: 0, lastPromptedAt: null, lastSubmittedAt: null };

function time(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export function readFeedbackRecord(): FeedbackRecord {
  const raw = readStorage(FEEDBACK_PROMPT_KEY);
  if (raw === null) return { ...EMPTY };
  try {
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return { ...EMPTY };
    const r = parsed as Record<string, unknown>;
    const turns = typeof r.completedTurns === 'number' && Number.isInteger(r.completedTurns) && r.completedTurns >= 0 ? r.completedTurns : 0;
    return { completedTurns: turns, lastPromptedAt: time(r.lastPromptedAt), lastSubmittedAt: time(r.lastSubmittedAt) };
  } catch {
    return { ...EMPTY };
  }
}

export function shouldPrompt(record: FeedbackRecord, now = Date.now()): boolean {
  if (record.lastSubmittedAt !== null || record.completedTurns < MIN_TURNS) return false;
  if (record.lastPromptedAt === null) return true;
  return now - record.lastPromptedAt >= PROMPT_PAUSE_MS;
}

export interface FeedbackPromptState extends FeedbackRecord {
  shouldPulse: boolean;
  autoOpen: boolean;
  recordTurnCompleted(): void;
  recordPrompted(): void;
  recordSubmitted(): void;
  dismissAutoOpen(): void;
}

function store(record: FeedbackRecord): FeedbackRecord {
  writeStorage(FEEDBACK_PROMPT_KEY, JSON.stringify(record));
  return record;
}

function recordOf(s: FeedbackRecord): FeedbackRecord {
  return { completedTurns: s.completedTurns, lastPromptedAt: s.lastPromptedAt, lastSubmittedAt: s.lastSubmittedAt };
}

const initial = readFeedbackRecord();

export const useFeedbackPrompt = create<FeedbackPromptState>()((set, get) => ({
  ...initial,
  shouldPulse: shouldPrompt(initial),
  autoOpen: false,
  recordTurnCompleted() {
    const record = store({ ...recordOf(get()), completedTurns: get().completedTurns + 1 });
    const prompt = shouldPrompt(record);
    set({ ...record, shouldPulse: prompt, autoOpen: prompt });
  },
  recordPrompted() {
    set({ ...store({ ...recordOf(get()), lastPromptedAt: Date.now() }), shouldPulse: false, autoOpen: false });
  },
  recordSubmitted() {
    set({ ...store({ ...recordOf(get()), lastSubmittedAt: Date.now() }), shouldPulse: false, autoOpen: false });
  },
  dismissAutoOpen() {
    set({ autoOpen: false });
  },
}));
