// "Ask the agent": a picture of the charts and a question put into the composer, not sent.
import { usePendingPrompt } from '../../chat/pendingPrompt';
import { translate } from '../../core/i18n/store';
import { jpegOf, stamp } from '../pane/snapshot';

export interface ComposerPrefill {
  text: string;
  image?: File;
}

/**
 * Where the prefill goes: the composer's prefill store takes text and picture; until it is joined
 * here, the text goes to the pending prompt.
 */
export const composerPrefill: { put(prefill: ComposerPrefill): void } = {
  put: ({ text }) => usePendingPrompt.getState().setPending(text),
};

export function askFileName(symbols: readonly string[], nowMs: number): string {
  const pairs = [...new Set(symbols.map((s) => s.replace(/[^A-Za-z0-9]/g, '')).filter(Boolean))];
  return `chart-${pairs.length ? pairs.join('-') : 'view'}-${stamp(nowMs)}.jpg`;
}

let preparing = false;

/** Puts the picture and the question in the composer; a second call while one is prepared does nothing. */
export async function askAgentAboutCharts(picture: () => HTMLCanvasElement | null, symbols: readonly string[]): Promise<boolean> {
  if (preparing) return false;
  preparing = true;
  try {
    const canvas = picture();
    const blob = canvas ? await jpegOf(canvas) : null;
    const pairs = [...new Set(symbols)];
    const text = translate('chart.ask_agent_prompt', 'Here is my chart of {pairs}. What do you see, and what should I watch for?', { pairs: pairs.join(', ') });
    const prefill: ComposerPrefill = { text };
    if (blob) prefill.image = new File([blob], askFileName(symbols, Date.now()), { type: 'image/jpeg' });
    composerPrefill.put(prefill);
    return true;
  } finally {
    preparing = false;
  }
}
