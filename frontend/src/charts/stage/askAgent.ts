// "Ask the agent": a picture of the charts and a question put into the composer, not sent.
import { readAs } from '../../chat/attachments';
import { usePromptPrefill } from '../../chat/pendingPrompt';
import { translate } from '../../core/i18n/store';
import { jpegOf, stamp } from '../pane/snapshot';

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
    // Without its picture the question still goes in: the user sees what is missing before sending.
    const dataUrl = blob ? await readAs(blob, 'dataUrl').catch(() => null) : null;
    const pairs = [...new Set(symbols)];
    const text = translate('chart.ask_agent_prompt', 'Here is my chart of {pairs}. What do you see, and what should I watch for?', { pairs: pairs.join(', ') });
    usePromptPrefill.getState().setPending(text, dataUrl ? { name: askFileName(symbols, Date.now()), dataUrl } : null);
    return true;
  } finally {
    preparing = false;
  }
}
