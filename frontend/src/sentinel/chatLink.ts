// Links the Sentinel store to the agent conversation: which conversation is open, and the items
// its scans add there. Loaded with the Sentinel's header control, so the entry chunk carries no
// chat code.
import { useAgentStream } from '../agent/agentStream';
import { useSessions } from '../agent/sessions';
import { setSentinelChat } from './store';

export function linkSentinelChat(): void {
  setSentinelChat({
    current: () => {
      const { sessions, currentId } = useSessions.getState();
      return sessions.find((s) => s.id === currentId) ?? null;
    },
    conversations: () => useSessions.getState().sessions,
    texts: () => useAgentStream.getState().items.map((i) => i.text),
    push: (item) => useAgentStream.getState().pushItem({
      id: item.id,
      kind: item.kind === 'tool' ? 'tool_call' : 'agent',
      text: item.text,
      ...(item.meta ? { meta: item.meta } : {}),
    }),
    removeTexts: (texts) => {
      const items = useAgentStream.getState().items;
      const kept = items.filter((i) => !texts.has(i.text));
      if (kept.length !== items.length) useAgentStream.setState({ items: kept });
    },
  });
}

linkSentinelChat();
