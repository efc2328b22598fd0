// The chat view alone, fed straight through the stream store, for the chat benchmark: a streamed
// answer delta by delta and the opening of a long conversation.
import { useEffect } from 'react';
import { useAgentQuestions } from '../../src/agent/agentQuestions';
import { useAgentStream, type StreamItem } from '../../src/agent/agentStream';
import { DEFAULT_APPROVAL_CONFIG, useApprovalGate } from '../../src/agent/approvalGate';
import { ChatView } from '../../src/chat/ChatView';
import { loadMarkdown } from '../../src/chat/Markdown';
import { useSessions } from '../../src/agent/sessions';
import { useUiIntents } from '../../src/core/intents';

declare global {
  interface Window {
    harnessChat: {
      ready(): Promise<void>;
      /** Streams `bytes` of Markdown in deltas of `delta` characters, `perFrame` deltas a frame. */
      stream(bytes: number, delta: number, perFrame: number): Promise<{ deltas: number }>;
      /** Streams `text` as one answer in `chunks` equal deltas, one a frame. */
      streamText(text: string, chunks: number): Promise<void>;
      /** Shows a stored conversation of `count` items; the time until it is drawn, in ms. */
      open(count: number): Promise<number>;
      /** Puts one waiting request of the agent on screen. */
      seed(what: 'approval' | 'question' | 'permission' | 'banner' | 'auto' | 'proposal'): void;
    };
  }
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

const PARAGRAPHS = [
  'BTC is trading near 64,200 after a quiet Asian session; support at 62,800 held twice today.\n\n',
  'Your open exposure is 18 % of equity, under the limit. Set `max_position_pct` in Settings if you want it lower.\n\n',
  '| Level | Price |\n|---|---|\n| R1 | 65,400 |\n| S1 | 62,800 |\n\n',
  '- [x] checked the book\n- [ ] placed nothing\n\n',
];

function markdown(bytes: number): string {
  let out = '';
  for (let i = 0; out.length < bytes; i += 1) out += PARAGRAPHS[i % PARAGRAPHS.length];
  return out.slice(0, bytes);
}

const idle = { warmConnection() {}, async resumeThread() {}, async updateInstructions() {} };

window.harnessChat = {
  async ready() {
    await loadMarkdown();
  },
  async stream(bytes, delta, perFrame) {
    useAgentStream.setState({ ...idle, items: [], turnRunning: true, connected: true });
    await frame();
    const text = markdown(bytes);
    const store = useAgentStream.getState();
    store.pushItem({ id: 'bench-answer', kind: 'agent', text: '', streaming: true });
    await frame();
    let deltas = 0;
    for (let at = 0; at < text.length; at += delta) {
      useAgentStream.getState().patchItem('bench-answer', { text: text.slice(0, at + delta) });
      deltas += 1;
      if (deltas % perFrame === 0) await frame();
    }
    await frame();
    await frame();
    return { deltas };
  },
  async streamText(text, chunks) {
    useAgentStream.setState({ ...idle, items: [], turnRunning: true, connected: true });
    await frame();
    useAgentStream.getState().pushItem({ id: 'bench-text', kind: 'agent', text: '', streaming: true });
    await frame();
    const size = Math.ceil(text.length / chunks);
    for (let at = size; at < text.length + size; at += size) {
      useAgentStream.getState().patchItem('bench-text', { text: text.slice(0, at) });
      await frame();
    }
    useAgentStream.getState().patchItem('bench-text', { streaming: false });
    useAgentStream.setState({ turnRunning: false });
    await frame();
    await frame();
  },
  seed(what) {
    useApprovalGate.setState({ queue: [], config: { ...DEFAULT_APPROVAL_CONFIG, sound_alert: false } });
    useAgentQuestions.setState({ queue: [] });
    useUiIntents.setState({ pendingApproval: null });
    useAgentStream.setState({
      ...idle, turnRunning: false, connected: true,
      items: [{ id: 'seed-u', kind: 'user', text: 'Buy 0.05 BTC if it dips under 63k', timestamp: Date.now() - 30_000 }],
    });
    if (what === 'proposal') {
      useSessions.setState({ sessions: [{ id: 'seed-s', threadId: null, title: 'Scalp BTC', created_ms: Date.now(), last_active_ms: Date.now(), turns: 1, mode: 'paper', exchange: 'binance' }], currentId: 'seed-s' });
      useAgentStream.getState().pushItem({ id: 'seed-a', kind: 'agent', text: 'Here is a run that fits: it stops at +5 % or after two hours.' });
      useAgentStream.getState().pushItem({ id: 'seed-p', kind: 'insomnia_proposal', text: '', meta: JSON.stringify({
        goal_summary: 'Grow the paper account 5% scalping BTC', goals: { target_return_pct: 5, time_limit_ms: 7_200_000 }, exchange: 'binance',
        trigger: 'RSI(14) crosses 55 on 5m', constraints: 'No leverage', probability_of_success: 58,
      }) });
    }
    if (what === 'approval' || what === 'proposal') {
      useApprovalGate.setState({ queue: [{
        rpcId: 1, toolName: 'place_order', tier: 'high', countdownMs: 30_000, agentRecommendation: 'approve', agentRationale: '',
        startedAt: Date.now(), runs: [], threadId: null,
        params: { exchange: 'binance', symbol: 'BTC/USDT', side: 'buy', qty: 0.05, price: 63000, type: 'limit', stop_loss: 61500 },
      }] });
    } else if (what === 'question') {
      useAgentQuestions.setState({ queue: [{ kind: 'question', rpcId: 2, sessionId: null, questions: [
        { id: 'size', header: 'Position size', question: 'How much of the account should this trade use?', options: [
          { label: '1 %', description: 'Conservative' }, { label: '2 %', description: 'Your usual size' },
        ], isOther: false, isSecret: false },
        { id: 'stop', header: 'Stop', question: 'Where should the stop go?', options: null, isOther: false, isSecret: false },
      ] }] });
    } else if (what === 'permission') {
      useAgentQuestions.setState({ queue: [{ kind: 'permission', rpcId: 3, sessionId: null, reason: 'Read the exchange news feed to check for listings.', network: true, fileSystem: true }] });
    } else if (what === 'banner') {
      useUiIntents.setState({ pendingApproval: { id: '9', action_type: 'activate_kill_switch', payload: { reason: 'daily loss limit close' } } });
    } else {
      useUiIntents.getState().setRequestedPromptMode('plan');
    }
  },
  async open(count) {
    useAgentStream.setState({ ...idle, items: [], turnRunning: false, connected: true });
    await frame();
    const items: StreamItem[] = Array.from({ length: count }, (_, i) => {
      const kind = i % 3 === 0 ? 'user' : i % 3 === 1 ? 'tool_call' : 'agent';
      return {
        id: `h-${i}`, kind, historical: true, timestamp: Date.now() - (count - i) * 60_000,
        text: kind === 'agent' ? markdown(600) : kind === 'tool_call' ? '{"price": 64200}' : `question ${i}`,
        ...(kind === 'tool_call' ? { meta: 'market-data · get_quote' } : {}),
      };
    });
    const start = performance.now();
    useAgentStream.setState({ items });
    await frame();
    await frame();
    return performance.now() - start;
  },
};

export function ChatFixture() {
  useEffect(() => {
    useAgentStream.setState({ ...idle, connected: true });
  }, []);
  return (
    <div style={{ height: '100vh', width: 640 }}>
      <ChatView />
    </div>
  );
}
