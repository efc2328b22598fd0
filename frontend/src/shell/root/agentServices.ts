// The agent engine's start-up calls, a chunk of its own: the engine brings the chat's, the charts'
// and the Sentinel's stores with it, none of which the first screen needs.
import { useAgentStream } from '../../agent/agentStream';

export { prewarmCloudAgent } from '../../agent/appServerClient';
export { wireCloudSync } from '../../agent/cloudSync';

export function warmConnection(): unknown {
  return useAgentStream.getState().warmConnection();
}
