// The text of one streamed agent item: what arrived, and what the user reads (set-up details and
// the protocol's tags removed).
import { sanitiseAgentText, stripPacingDirectives } from './agentText';

export function cleanAgentText(raw: string): string {
  return stripPacingDirectives(sanitiseAgentText(raw));
}

export class StreamingText {
  private arrived: string;
  private shown: string;

  constructor(initial: string) {
    this.arrived = initial;
    this.shown = cleanAgentText(initial);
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
    this.shown = cleanAgentText(this.arrived);
  }
}
