// The prompt modes of the composer and the readers it shares with the chat view.
import { useCompaction } from '../agent/cloudSync';
import { translate } from '../core/i18n/store';
import type { PromptMode } from './sendRules';

export const MODE_ORDER: readonly PromptMode[] = ['default', 'plan', 'insomnia'];

export function cycleMode(mode: PromptMode, backward: boolean): PromptMode {
  const at = MODE_ORDER.indexOf(mode);
  const next = (at + (backward ? MODE_ORDER.length - 1 : 1)) % MODE_ORDER.length;
  return MODE_ORDER[next]!;
}

export function modeLabel(mode: PromptMode): string {
  if (mode === 'plan') return translate('prompt.mode_plan_label', 'Plan');
  if (mode === 'insomnia') return translate('prompt.mode_auto_label', 'Auto');
  return translate('prompt.mode_default_label', 'Default');
}

export function modeHint(mode: PromptMode): string {
  if (mode === 'plan') return translate('prompt.mode_plan_hint', 'Plan-only. Orbeline proposes steps without executing. Approve to run.');
  if (mode === 'insomnia') {
    return translate('prompt.mode_auto_hint', 'Autonomous execution in Auto Mode. Set a goal and Orbeline runs continuously until completed.');
  }
  return translate('prompt.mode_default_hint', 'Orbeline acts on your request immediately, using the standard workflow.');
}

export function modePlaceholder(mode: PromptMode): string {
  if (mode === 'plan') return translate('prompt.mode_plan_place', 'Describe a workflow to plan (no execution until you approve)...');
  return translate('app.ask_anything', 'Ask anything, or describe what you want done...');
}

export interface CompactionView {
  usagePct: number;
  compacting: boolean;
  compactions: number;
}

/** How full the conversation is and whether it is being summarised. */
export function useCompactionView(): CompactionView {
  const usagePct = useCompaction((s) => s.usagePct());
  const compacting = useCompaction((s) => s.isCompacting);
  const compactions = useCompaction((s) => s.compactionCount);
  return { usagePct, compacting, compactions };
}

export function compactionTitle(view: CompactionView): string {
  const pct = String(Math.round(view.usagePct));
  if (view.compacting) return translate('compaction.summarising_title', 'Orbeline is summarising the conversation to keep things running smoothly.');
  if (view.usagePct >= 90) return translate('compaction.full_soon_title', 'Conversation is {pct}% full. Start a new chat soon to avoid losing context.', { pct });
  return translate('compaction.full_auto_title', 'Conversation is {pct}% full. Orbeline will summarise automatically when needed.', { pct });
}
