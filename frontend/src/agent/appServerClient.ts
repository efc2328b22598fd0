// The page's one agent client, shared by every part of the front end. Its transport arrives with
// the agent chat; until a transport is attached, a tool-server refresh has nothing to tell.

export interface AgentTransport {
  refreshMcpServers(): Promise<void>;
}

let transport: AgentTransport | null = null;

export const appServerClient = {
  attach(next: AgentTransport | null): void {
    transport = next;
  },
  /** Never rejects. */
  async refreshMcpServers(): Promise<void> {
    if (!transport) return;
    try {
      await transport.refreshMcpServers();
    } catch {
      // the next turn opens its thread with the current scope anyway
    }
  },
};
