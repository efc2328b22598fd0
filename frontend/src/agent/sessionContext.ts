// The session context sent as a thread's instructions. Until its builder arrives the context is
// empty, so threads start with the system prompt alone.

/** Used when no exchange is connected and no onboarding briefing could be built. */
export const ONBOARDING_FALLBACK_INSTRUCTIONS =
  'You are a friendly trading assistant. No exchange is connected yet and you have no tools; the app opens the exchange setup screen after your answer. ' +
  'Chat freely. When the user asks to trade or for a quote, answer in one short sentence that an exchange must be connected first. ' +
  'Never mention MCP, servers, config files or tool errors, never call a tool, and answer in one or two sentences.';

export const AGENT_SYSTEM_PROMPT = '';

export async function buildSessionContext(
  _promptMode: string, _godMode: boolean, _exchange: string, _paperMode: boolean, _accountId: string | undefined,
): Promise<string> {
  return '';
}

export function clearMemoriesCache(): void {}
