// The chat on screen: which screen shows, what a send does, the typewriter, the agent's Markdown,
// approval cards, the agent's questions and the interface-action banner.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAgentQuestions, type QuestionItem } from '../src/agent/agentQuestions';
import { appServerClient } from '../src/agent/appServerClient';
import { classifyTier, DEFAULT_APPROVAL_CONFIG, useApprovalGate, type ApprovalRequest } from '../src/agent/approvalGate';
import { useAgentStream, type StreamItem } from '../src/agent/agentStream';
import { useSessions } from '../src/agent/sessions';
import * as http from '../src/core/bridge/http';
import { useI18n } from '../src/core/i18n/store';
import { priceKey } from '../src/core/prices/keys';
import { useLivePrices } from '../src/core/prices/store';
import { useTradingState } from '../src/core/tradingState';
import { useExchanges, type ExchangeConnection } from '../src/exchanges/connections';
import { useUiIntents } from '../src/core/intents';
import { useToasts } from '../src/core/toast';
import { useUnsentDrafts } from '../src/agent/unsentDrafts';
import { resetUserStores } from '../src/core/userChange';
import { ConfirmDialog, confirmDialog, useConfirm } from '../src/core/window/confirm';
import { useDialogStack } from '../src/core/window/modals';
import { enqueueApproval, followApprovals, resetApprovals } from '../src/shell/root/approvals';
import { ActionApprovalBanner } from '../src/chat/ActionApprovalBanner';
import { ApprovalCard } from '../src/chat/ApprovalCard';
import { ChatItemRow } from '../src/chat/ChatItemRow';
import { ChatView } from '../src/chat/ChatView';
import { Composer } from '../src/chat/Composer';
import { registerRunAdapter, registerSentinelAdapter, type ChatRun } from '../src/chat/chatAdapters';
import { useCommandPalette } from '../src/core/commandPalette';
import { useCompaction } from '../src/agent/cloudSync';
import { forgetRevealed } from '../src/chat/chatTime';
import { loadMarkdown } from '../src/chat/Markdown';
import { PLAN_MODE_PREFIX } from '../src/chat/sendRules';
import { installFakeShell } from './support/fakeShell';
import { userScope } from '../src/core/scope';
import { makeRun } from './support/autoMode';
import { WAIT } from './support/wait';
import { idleChat, streamCalls } from './support/chatStream';
import { useAutoRunStore } from '../src/automode/runStore';
import { autoModeRuns } from '../src/chat/links/autoMode';

const stream = streamCalls;

beforeEach(() => {
  idleChat();
  useApprovalGate.setState({ queue: [], resolved: [], config: { ...DEFAULT_APPROVAL_CONFIG, sound_alert: false } });
  useTradingState.setState({ killSwitchKnown: true });
  useAgentQuestions.setState({ queue: [] });
  useUiIntents.setState({ pendingApproval: null, requestedPromptMode: null });
  forgetRevealed();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  registerRunAdapter(null);
  resetApprovals();
  act(() => useConfirm.getState().close(false));
});

const callbacks = { onOpenTool: vi.fn(), onRetryConnection: vi.fn(async () => undefined), send: vi.fn() };
const agentItem = (text: string, fields: Partial<StreamItem> = {}): StreamItem => ({ id: `a-${text.length}-${Math.random()}`, kind: 'agent', text, ...fields });

function composerBox(): HTMLTextAreaElement {
  return document.querySelector('textarea[data-composer]')!;
}

async function typeAndSend(text: string) {
  fireEvent.change(composerBox(), { target: { value: text } });
  fireEvent.keyDown(composerBox(), { key: 'Enter' });
}

describe('screens and sending', () => {
  it('holds only the composer on the empty screen, and the conversation once there are items', () => {
    const { container } = render(<ChatView />);
    expect(container.querySelector('[data-chat-screen="empty"]')).not.toBeNull();
    expect(container.querySelector('[data-chat-header]')).toBeNull();
    expect(composerBox()).not.toBeNull();
    act(() => useAgentStream.setState({ items: [{ id: 'u-1', kind: 'user', text: 'hello', timestamp: Date.now() }] }));
    return waitFor(() => expect(container.querySelector('[data-chat-screen="conversation"]')).not.toBeNull());
  });

  it('interrupts a running answer before sending, and wraps plan-mode messages', async () => {
    render(<ChatView />);
    act(() => useAgentStream.setState({ turnRunning: true }));
    await typeAndSend('  what now  ');
    await waitFor(() => expect(stream.sendUserMessage).toHaveBeenCalledWith('what now', [], undefined));
    expect(stream.interrupt.mock.invocationCallOrder[0]).toBeLessThan(stream.sendUserMessage.mock.invocationCallOrder[0]!);

    act(() => useAgentStream.setState({ turnRunning: false }));
    act(() => useUiIntents.getState().setRequestedPromptMode('plan'));
    await waitFor(() => expect(useUiIntents.getState().currentPromptMode).toBe('plan'));
    await typeAndSend('scalp ETH');
    await waitFor(() => expect(stream.sendUserMessage).toHaveBeenLastCalledWith(`${PLAN_MODE_PREFIX}scalp ETH`, [], 'scalp ETH'));
  });

  it.each([
    ['isComposing', { isComposing: true }],
    ['keyCode 229 (WebKit)', { keyCode: 229 }],
  ])('does not send on an Enter that ends a composition: %s', (_name, composing) => {
    const onSend = vi.fn();
    render(<Composer onSend={onSend} onStop={vi.fn()} onInsomniaSynthesize={vi.fn()} generating={false} insomniaActive={false} />);
    fireEvent.change(composerBox(), { target: { value: '你好' } });
    fireEvent.keyDown(composerBox(), { key: 'Enter', ...composing });
    expect(onSend).not.toHaveBeenCalled();
    fireEvent.keyDown(composerBox(), { key: 'Enter' });
    expect(onSend).toHaveBeenCalledTimes(1);
  });

  // A send while an answer runs stops that answer first; the conversation or the user may change
  // while the stop is on its way. The message never goes into what is open then.
  it.each([
    ['another conversation is opened', () => useSessions.getState().selectSession('s2'), 'buy the dip', true],
    ['a new conversation is started', () => void useSessions.getState().newSession('New'), 'buy the dip', true],
    ['another user signs in', () => resetUserStores(), undefined, false],
  ] as Array<[string, () => void, string | undefined, boolean]>)('a message sent while the answer stops is not sent when %s meanwhile', async (_name, change, given, told) => {
    const talk = { id: 's1', threadId: 'th-1', title: 'Talk', created_ms: 1, last_active_ms: 1, turns: 1, mode: 'paper' as const, exchange: '' };
    useSessions.setState({ sessions: [talk, { ...talk, id: 's2', threadId: 'th-2' }], currentId: 's1' });
    useToasts.setState({ toasts: [] });
    let stopped = () => undefined as void;
    stream.interrupt.mockImplementationOnce(() => new Promise<undefined>((resolve) => {
      stopped = () => resolve(undefined);
    }));
    render(<ChatView />);
    act(() => useAgentStream.setState({ turnRunning: true }));
    await typeAndSend('buy the dip');
    await waitFor(() => expect(stream.interrupt).toHaveBeenCalled());
    act(() => change());
    await act(async () => stopped());
    await act(async () => { await Promise.resolve(); });
    expect(stream.sendUserMessage).not.toHaveBeenCalled();
    expect(useUnsentDrafts.getState().drafts.s1).toBe(given);
    expect(useToasts.getState().toasts.some((t) => /not sent/.test(JSON.stringify(t)))).toBe(told);
  });

  it('halts a running run on "halt", and asks before a mode change halts it', async () => {
    const halt = vi.fn();
    const list: ChatRun[] = [{ id: 'r1', phase: 'running', origin_session_id: 's1', start_ms: 1 }];
    registerRunAdapter({ runs: () => list, subscribe: () => () => undefined, halt, dismissBanner: vi.fn(), notifyChipIn: vi.fn(), inCheck: () => false });
    useSessions.setState({ sessions: [{ id: 's1', threadId: null, title: 'Run', created_ms: 1, last_active_ms: 1, turns: 0, mode: 'paper', exchange: '' }], currentId: 's1' });
    render(<><ChatView /><ConfirmDialog /></>);
    await typeAndSend('HALT');
    expect(halt).toHaveBeenCalledWith('r1', 'user typed halt');
    expect(stream.sendUserMessage).not.toHaveBeenCalled();

    fireEvent.keyDown(composerBox(), { key: 'Tab', shiftKey: true, ctrlKey: true });
    const dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('Switching to Plan mode will halt the current Auto run.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep running' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(halt).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[data-mode-button]')).toHaveAttribute('data-mode-button', 'insomnia');
    expect(useUiIntents.getState().currentPromptMode).toBe('default');
  });
});

describe('Escape while an answer runs', () => {
  const session = { id: 's1', threadId: null, title: 'Talk', created_ms: 1, last_active_ms: 1, turns: 0, mode: 'paper' as const, exchange: '' };
  const picture = 'data:image/png;base64,iVBORw0KGgo=';
  const openers: Array<[string, () => Promise<void>]> = [
    ['the tool-result dialog', async () => { fireEvent.click(await screen.findByTitle('Click to view full result')); }],
    ['a confirm dialog', async () => { act(() => void confirmDialog('Really?')); }],
    ['the history', async () => { fireEvent.click(screen.getByRole('button', { name: 'Chat history' })); }],
    ['the picture preview', async () => { fireEvent.click(await screen.findByAltText('attachment 1')); }],
  ];

  beforeEach(() => {
    useSessions.setState({ sessions: [session], currentId: 's1' });
    useAgentStream.setState({
      items: [
        { id: 'u-1', kind: 'user', text: 'look', images: [picture], timestamp: Date.now() },
        { id: 't-1', kind: 'tool_call', text: 'ok', meta: 'broker · get_balance', timestamp: Date.now() },
      ],
    });
  });

  it.each(openers)('closes %s and nothing else', async (_name, open) => {
    render(<><ChatView /><ConfirmDialog /></>);
    act(() => useAgentStream.setState({ turnRunning: true }));
    await open();
    const dialog = await screen.findByRole('dialog', {}, WAIT);
    // A lazily loaded dialog is in the page a moment before its keys are heard.
    await waitFor(() => expect(useDialogStack.getState().entries.some((e) => e.panel !== null && (e.panel === dialog || e.panel.contains(dialog) || dialog.contains(e.panel)))).toBe(true), WAIT);
    fireEvent.keyDown(document.activeElement ?? dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull(), WAIT);
    expect(stream.interrupt).not.toHaveBeenCalled();
    // With nothing open, Escape outside a text field stops the answer.
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(stream.interrupt).toHaveBeenCalledTimes(1);
  });

  it('leaves the answer running on Escape in the composer, a text field', () => {
    render(<ChatView />);
    act(() => useAgentStream.setState({ turnRunning: true }));
    composerBox().focus();
    fireEvent.keyDown(composerBox(), { key: 'Escape' });
    expect(stream.interrupt).not.toHaveBeenCalled();
  });
});

describe('Auto Mode and the Sentinel in the chat', () => {
  const session = { id: 's1', threadId: null, title: 'Run', created_ms: 1, last_active_ms: 1, turns: 0, mode: 'paper' as const, exchange: '' };
  const proposal = JSON.stringify({ goal_summary: 'Grow the paper account 5% on BTC', goals: { target_return_pct: 5 }, exchange: 'binance' });

  it.each([
    ['no run', [], false, true],
    ['a running run', [{ id: 'r1', phase: 'running', origin_session_id: 's1', start_ms: 1 }], false, false],
    ['a running run while compacting', [{ id: 'r1', phase: 'running', origin_session_id: 's1', start_ms: 1 }], true, true],
    ['a running run from the history', [{ id: 'r1', phase: 'running', origin_session_id: 's1', start_ms: 1, fromHistory: true }], false, true],
    ['an ended run', [{ id: 'r1', phase: 'complete', origin_session_id: 's1', start_ms: 1 }], false, true],
  ] as Array<[string, ChatRun[], boolean, boolean]>)('shows the conversation-size bar at 80%% or not with %s', (_name, list, compacting, shown) => {
    registerRunAdapter({ runs: () => list, subscribe: () => () => undefined, halt: vi.fn(), dismissBanner: vi.fn(), notifyChipIn: vi.fn(), inCheck: () => false });
    // The conversation first: a switch ends the compaction of the one left.
    useSessions.setState({ sessions: [session], currentId: 's1' });
    const before = useCompaction.getState();
    useCompaction.setState({ currentTokens: 0.8 * before.config.modelContextLimit, isCompacting: compacting });
    try {
      useAgentStream.setState({ items: [{ id: 'u-1', kind: 'user', text: 'hi', timestamp: 1 }] });
      const { container } = render(<ChatView />);
      expect(container.querySelector('[data-compaction-bar]') !== null).toBe(shown);
    } finally {
      useCompaction.setState({ currentTokens: before.currentTokens, isCompacting: before.isCompacting });
    }
  });

  it('opens no palette in the armed Sentinel\'s conversation, and none by itself in the next', async () => {
    registerSentinelAdapter({ isSessionActive: (s) => s?.id === 'sx', subscribe: () => () => undefined });
    try {
      useSessions.setState({ sessions: [{ ...session, id: 'sx', threadId: 'th-x' }, session], currentId: 'sx' });
      render(<ChatView />);
      act(() => useCommandPalette.getState().toggle());
      expect(useCommandPalette.getState().isOpen).toBe(false);
      act(() => useSessions.setState({ currentId: 's1' }));
      await screen.findByPlaceholderText(/.+/, {}, WAIT);
      expect(screen.queryByRole('combobox')).toBeNull();
      act(() => useCommandPalette.getState().toggle());
      expect(await screen.findByRole('combobox', {}, WAIT)).toBeInTheDocument();
    } finally {
      registerSentinelAdapter(null);
      act(() => useCommandPalette.getState().close());
    }
  });

  it('draws the Auto Mode proposal card and sends its decline as the user', async () => {
    useSessions.setState({ sessions: [session], currentId: 's1' });
    useAgentStream.setState({ items: [{ id: 'p-1', kind: 'insomnia_proposal', text: '', meta: proposal }] });
    render(<ChatView />);
    fireEvent.click(await screen.findByRole('button', { name: 'Decline' }, WAIT));
    await waitFor(() => expect(stream.sendUserMessage).toHaveBeenCalledWith(expect.stringMatching(/^DECLINED:/), [], 'Auto Mode declined'));
    expect(await screen.findByText('Auto Mode declined')).toBeInTheDocument();
  });

  // A card's answer goes to the agent word for word: no plan wrapper in plan mode, and a running
  // answer is not cut off (the reply waits for it).
  it('sends card replies as they are, after the running answer, and not into another conversation', async () => {
    const plan = JSON.stringify({ title: 'Scalp', summary: 'Scalp BTC', steps: [{ step: 1, action: 'buy' }], tools_used: [], needs_insomnia: false });
    useSessions.setState({ sessions: [session, { ...session, id: 's2' }], currentId: 's1' });
    useAgentStream.setState({
      items: [
        { id: 'p-1', kind: 'insomnia_proposal', text: '', meta: proposal },
        { id: 'p-2', kind: 'plan_proposal', text: '', meta: plan },
      ],
    });
    render(<ChatView />);
    act(() => useUiIntents.getState().setRequestedPromptMode('plan'));
    await waitFor(() => expect(useUiIntents.getState().currentPromptMode).toBe('plan'));

    act(() => useAgentStream.setState({ turnRunning: true }));
    fireEvent.click(await screen.findByRole('button', { name: 'Decline' }, WAIT));
    fireEvent.click(await screen.findByRole('button', { name: 'Accept & Execute' }, WAIT));
    await act(async () => { await Promise.resolve(); });
    expect(stream.interrupt).not.toHaveBeenCalled();
    expect(stream.sendUserMessage).not.toHaveBeenCalled();

    act(() => useAgentStream.setState({ turnRunning: false }));
    await waitFor(() => expect(stream.sendUserMessage).toHaveBeenCalledTimes(2));
    expect(stream.sendUserMessage.mock.calls).toEqual([
      ["DECLINED: please discard the insomnia proposal. Ask me what I'd like to do instead.", [], 'Auto Mode declined'],
      ['APPROVED: execute the plan now.', [], 'Plan approved ✓'],
    ]);
    expect(stream.interrupt).not.toHaveBeenCalled();
    await waitFor(() => expect(useUiIntents.getState().currentPromptMode).toBe('default'));

    // A reply still waiting when the user opens another conversation is not sent there, and the
    // user is told.
    useToasts.setState({ toasts: [] });
    act(() => useAgentStream.setState({ turnRunning: true, items: [{ id: 'p-3', kind: 'insomnia_proposal', text: '', meta: proposal }] }));
    fireEvent.click(await screen.findByRole('button', { name: 'Decline' }, WAIT));
    act(() => useSessions.setState({ currentId: 's2' }));
    act(() => useAgentStream.setState({ turnRunning: false }));
    await act(async () => { await Promise.resolve(); });
    expect(stream.sendUserMessage).toHaveBeenCalledTimes(2);
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual([expect.stringMatching(/answer to the card was not sent/)]);
  });

  it('shows the conversation\'s run and halts it on "halt"', async () => {
    const halt = vi.fn();
    registerRunAdapter(autoModeRuns);
    useAutoRunStore.setState({ halt, runs: [makeRun({ id: 'r9', phase: 'running', origin_session_id: 's1' })] });
    useSessions.setState({ sessions: [session], currentId: 's1' });
    render(<ChatView />);
    expect(await screen.findByTestId('auto-run-banner', {}, WAIT)).toHaveAttribute('data-phase', 'running');
    await typeAndSend('halt');
    expect(halt).toHaveBeenCalledWith('r9', 'user typed halt');
    expect(stream.sendUserMessage).not.toHaveBeenCalled();
    act(() => useAutoRunStore.setState({ runs: [] }));
  });
});

describe('agent text', () => {
  it("writes a row's time in the new language as soon as the language changes, not at the next tick", () => {
    const at = Date.now() - 2 * 3_600_000;
    render(<ChatItemRow item={agentItem('hello', { timestamp: at })} callbacks={callbacks} />);
    const shown = (locale: string) => new Date(at).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
    expect(screen.getByText(shown('en-US'))).toBeInTheDocument();
    try {
      act(() => useI18n.getState().setLanguage('de'));
      expect(screen.getByText(shown('de-DE'))).toBeInTheDocument();
    } finally {
      act(() => useI18n.getState().setLanguage('en'));
    }
  });

  it('shows a short answer whole and reveals a long one by a fiftieth every 20 ms', () => {
    vi.useFakeTimers();
    const { rerender } = render(<ChatItemRow item={agentItem('nine char')} callbacks={callbacks} />);
    expect(screen.getByText('nine char')).toBeInTheDocument();
    const long = 'x'.repeat(500);
    rerender(<ChatItemRow item={agentItem(long, { id: 'long' })} callbacks={callbacks} />);
    const shown = () => document.querySelector('[data-agent-row]')!.textContent!.replace('orbeline', '').replace(/just now/, '').length;
    expect(shown()).toBe(0);
    act(() => vi.advanceTimersByTime(20));
    expect(shown()).toBe(10);
    act(() => vi.advanceTimersByTime(40));
    expect(shown()).toBe(30);
    act(() => vi.advanceTimersByTime(1000));
    expect(shown()).toBe(500);
  });

  it('draws a long table in groups of rows exactly as one parse of it would', async () => {
    const { Block, MarkdownRenderer, tableParts } = await import('../src/chat/markdownRenderer');
    const rows = Array.from({ length: 120 }, (_, i) => `| ${i} | **BTC** \\| USDT | ${i * 2} |`);
    const table = ['| # | Pair | Price |', '|---:|:---|---:|', ...rows].join('\n');
    const grouped = render(<MarkdownRenderer text={`Fills:\n\n${table}\n\nDone.`} />).container;
    const whole = render(<div><Block text="Fills:" /><Block text={table} /><Block text="Done." /></div>).container;
    expect(grouped.querySelectorAll('table')).toHaveLength(1);
    expect(grouped.querySelectorAll('tbody tr')).toHaveLength(120);
    expect(grouped.querySelector('.chat-markdown')!.innerHTML).toBe(whole.firstElementChild!.innerHTML);
    expect.soft(tableParts('| a | b |\n|---|---|\n| 1 | 2 |\n> quote')).toBeNull();
    expect.soft(tableParts('| a | b |\n|---|\n| 1 | 2 |')).toBeNull();
    expect.soft(tableParts('text\n| a |\n|---|')).toBeNull();
  });

  it('draws Markdown without raw HTML, remote pictures or unsafe links', async () => {
    await loadMarkdown();
    const opened = vi.spyOn(http, 'openUrl').mockImplementation(() => undefined);
    const text = [
      '| a | b |', '|---|---|', '| 1 | 2 |', '',
      '<script>window.pwned = 1</script><b>bold?</b>', '',
      '![tracker](https://evil.example/pixel.png)', '',
      '[bad](javascript:alert(1)) [rel](/settings) [good](https://example.com/x) ~~gone~~', '',
      '- [x] done',
    ].join('\n');
    const { container } = render(<ChatItemRow item={agentItem(text, { historical: true })} callbacks={callbacks} />);
    await waitFor(() => expect(container.querySelector('table')).not.toBeNull());
    expect(container.querySelector('script')).toBeNull();
    expect(container.querySelector('b')).toBeNull();
    expect(container.querySelector('img')).toBeNull();
    expect(screen.getByText('tracker')).toBeInTheDocument();
    expect(screen.getByText('bad').closest('a')).toBeNull();
    expect(screen.getByText('rel').closest('a')).toBeNull();
    expect(container.querySelector('del')).toHaveTextContent('gone');
    expect(container.querySelector('input[type="checkbox"]')).toBeChecked();
    fireEvent.click(screen.getByText('good'));
    expect(opened).toHaveBeenCalledWith('https://example.com/x');
  });
});

function approval(fields: Partial<ApprovalRequest> = {}): ApprovalRequest {
  return {
    rpcId: 7, toolName: 'place_order', params: { symbol: 'BTC/USDT', qty: 0.1, side: 'buy' }, tier: 'medium',
    countdownMs: Number.POSITIVE_INFINITY, agentRecommendation: 'approve', agentRationale: '', startedAt: Date.now(),
    runs: [], threadId: null, scope: userScope().child('turn'), ...fields,
  };
}

/** The request id and answer of each answer sent. */
const sent = (respond: { mock: { calls: unknown[][] } }) => respond.mock.calls.map((c) => c.slice(0, 2));

function renderComposer() {
  return render(<Composer onSend={vi.fn()} onStop={vi.fn()} onInsomniaSynthesize={vi.fn()} generating={false} insomniaActive={false} />);
}

describe('approval card', () => {
  it.each([
    ['a zero countdown approves at once, automatically', 0, 'accept', true],
    ['an expired countdown follows the agent', 1000, 'accept', true],
  ])('%s', (_name, countdownMs, answer, auto) => {
    vi.useFakeTimers();
    const respond = vi.spyOn(appServerClient, 'respondToElicitation').mockReturnValue(true);
    // Judged again at its end, the request still counts down: a $60 order, its call in flight, auto-approve on.
    const order = { symbol: 'BTC/USDT', qty: 0.001, side: 'buy', type: 'limit', price: 60_000 };
    useApprovalGate.setState({
      config: { ...DEFAULT_APPROVAL_CONFIG, auto_approve: true },
      queue: [approval({ countdownMs, params: order, runs: [{ tool: 'place_order', arguments: order }] })],
    });
    renderComposer();
    act(() => vi.advanceTimersByTime(countdownMs + 100));
    expect(sent(respond)).toEqual([[7, answer]]);
    expect(useApprovalGate.getState().resolved).toMatchObject([{ rpcId: 7, action: 'approve', autoDecided: auto }]);
    expect(document.querySelector('[data-approval-card]')).toBeNull();
  });

  // Every request is shown or answered: with the gate off the gate queues only what must wait.
  it('draws a request held while trading is halted with the gate off; it can only be declined', () => {
    useApprovalGate.setState({ config: { ...DEFAULT_APPROVAL_CONFIG, enabled: false }, queue: [approval({ holdReason: 'halted' })] });
    useTradingState.setState({ killSwitchOn: true });
    try {
      renderComposer();
      const card = document.querySelector('[data-approval-card]');
      expect(card).not.toBeNull();
      expect(card).toHaveTextContent('Trading is halted');
      expect(screen.queryByRole('button', { name: 'Approve' })).toBeNull();
      expect(screen.getByRole('button', { name: 'Decline' })).toBeInTheDocument();
    } finally {
      useTradingState.setState({ killSwitchOn: false });
    }
  });

  it.each([
    ['worth_unknown', "This order's worth could not be valued in dollars (no known price for its currency), so it waits for you."],
    ['no_parameters', 'This request does not say what it would run, so it waits for you.'],
    ['settings_unread', 'Your approval settings could not be read, so this request waits for you.'],
  ] as const)('says why a card the gate could not judge waits (%s), without a countdown', (holdReason, text) => {
    useApprovalGate.setState({ queue: [approval({ holdReason })] });
    renderComposer();
    const card = document.querySelector('[data-approval-card]')!;
    expect(card.querySelector(`[data-hold-reason="${holdReason}"]`)).toHaveTextContent(text);
    expect(card).toHaveTextContent('awaiting');
    expect(card).not.toHaveTextContent('Auto-');
  });

  it('waits for a click when blocking, never answers an Enter meant for the composer, and decides once', () => {
    vi.useFakeTimers();
    const respond = vi.spyOn(appServerClient, 'respondToElicitation').mockReturnValue(true);
    useApprovalGate.setState({ queue: [approval({ tier: 'critical' }), approval({ rpcId: 8 })] });
    renderComposer();
    const card = document.querySelector('[data-approval-card]')!;
    expect(card).toHaveTextContent('awaiting');
    expect(card.querySelector('div[style]')).toBeNull();
    expect(card.firstElementChild).toHaveTextContent('awaiting');
    expect(card).not.toHaveTextContent('Auto-');
    expect(card.contains(document.activeElement)).toBe(false);
    fireEvent.keyDown(document.body, { key: 'Enter' });
    act(() => vi.advanceTimersByTime(120_000));
    expect(respond).not.toHaveBeenCalled();
    const decline = screen.getByRole('button', { name: 'Decline' });
    fireEvent.click(decline);
    fireEvent.click(decline);
    expect(sent(respond)).toEqual([[7, 'decline']]);
    expect(useApprovalGate.getState().resolved).toMatchObject([{ rpcId: 7, action: 'decline', autoDecided: false }]);
    // The next request takes the card's place.
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    expect(sent(respond)).toEqual([[7, 'decline'], [8, 'accept']]);
  });

  it('counts down in whole seconds and says what happens at zero', () => {
    vi.useFakeTimers();
    useApprovalGate.setState({ queue: [approval({ countdownMs: 10_000 })] });
    renderComposer();
    const card = document.querySelector('[data-approval-card]')!;
    const bar = card.querySelector<HTMLElement>('div[style]')!;
    expect(card.querySelector('[data-remaining]')).toHaveTextContent(/^10s$/);
    expect(bar.style.width).toBe('100%');
    expect(card).toHaveTextContent('Auto-approves in 10s if no action taken');
    act(() => vi.advanceTimersByTime(3_100));
    expect(card.querySelector('[data-remaining]')).toHaveTextContent(/^7s$/);
    act(() => vi.advanceTimersByTime(1_900));
    expect(bar.style.width).toBe('50%');
  });

  // The order's lines as the card shows them, or null where it shows the raw arguments.
  function orderLines(): string[] | null {
    const grid = document.querySelector('[data-approval-card] .grid');
    return grid ? [...grid.children].map((e) => e.textContent ?? '') : null;
  }

  it.each([
    ['a sell with a take profit only', 'place_order', { symbol: 'ETH/USD', side: 'sell', type: 'stop limit', price: 2500, qty: 1, tp: 2700 },
      ['sell', 'ETH/USD · STOP LIMIT', 'Est. Value', '$2,500.00', 'Order Size', '1 ETH', 'Execution Price', '$2,500.00', 'SL:', 'None', 'TP:', '$2,700.00']],
    ['a market buy without a size, stop loss or take profit', 'place_order', { symbol: 'BTC/USDT', side: 'buy' },
      ['buy', 'BTC/USDT · MARKET', 'Order Size', 'Market Size', 'Execution Price', 'Market Execution']],
    ['an order without a symbol or side', 'place_order', { qty: 2 },
      ['', 'UNKNOWN · MARKET', 'Order Size', '2 Units', 'Execution Price', 'Market Execution']],
    ['another tool naming a symbol', 'get_quote', { symbol: 'BTC/USD' },
      ['', 'BTC/USD · MARKET', 'Order Size', 'Market Size', 'Execution Price', 'Market Execution']],
    ['another tool naming none', 'cancel_all', { reason: 'risk' }, null],
  ])('shows %s', (_name, toolName, params, lines) => {
    useApprovalGate.setState({ queue: [approval({ toolName, params })] });
    renderComposer();
    expect(orderLines()).toEqual(lines);
    const raw = document.querySelector('[data-approval-card] pre');
    expect(raw?.textContent ?? null).toBe(lines ? null : JSON.stringify(params, null, 2));
  });

  it.each([
    ['critical', 'market', 'kritisch', 'MARKT'],
    ['high', 'stop limit', 'hoch', 'STOP-LIMIT'],
    ['medium', 'limit', 'mittel', 'LIMIT'],
    ['medium', 'stop', 'mittel', 'STOP'],
  ] as const)('names the %s tier and a %s order in the user\'s language', (tier, type, tierText, typeText) => {
    useI18n.getState().setLanguage('de');
    try {
      useApprovalGate.setState({ queue: [approval({ tier, params: { symbol: 'BTC/USDT', type } })] });
      renderComposer();
      const card = document.querySelector('[data-approval-card]')!;
      expect(within(card as HTMLElement).getByText(tierText)).toBeInTheDocument();
      expect(orderLines()?.[1]).toBe(`BTC/USDT · ${typeText}`);
    } finally {
      useI18n.getState().setLanguage('en');
    }
  });

  it('reads the order on the active venue with its connected account, also when either changes later', () => {
    const before = { active: useTradingState.getState().activeExchange, connected: useExchanges.getState().connected };
    useTradingState.setState({ activeExchange: 'kraken' });
    useExchanges.setState({ connected: [] });
    try {
      // The card alone: it must follow both stores itself.
      render(<ApprovalCard request={approval({ params: { symbol: 'XMR', qty: 2, price: 100 } })} />);
      expect(document.querySelector('[data-approval-card]')).toHaveTextContent('Kraken');
      // A bare coin name (not a major one) on an account of unknown currency: no dollar sign it may not have.
      expect(document.querySelector('[data-notional]')).toHaveTextContent(/^200 \(currency unknown\)$/);
      act(() => useExchanges.setState({ connected: [{ exchange: 'kraken', currency: 'EUR' } as ExchangeConnection] }));
      expect(document.querySelector('[data-notional]')).toHaveTextContent(/^€200\.00$/);
      act(() => useTradingState.setState({ activeExchange: 'alpaca' }));
      expect(document.querySelector('[data-notional]')).toHaveTextContent(/^\$200\.00$/);
    } finally {
      useTradingState.setState({ activeExchange: before.active });
      useExchanges.setState({ connected: before.connected });
    }
  });

  // 100 at 0.05 with a stop at 0.04: worth, price and stop in the market's quote however the symbol
  // is written; a currency the order does not tell is said to be unknown, never shown as dollars.
  it.each([
    ['ETH/BTC', '100 ETH', '5 BTC', '0.05 BTC', '0.04 BTC'],
    ['ETHBTC', '100 ETH', '5 BTC', '0.05 BTC', '0.04 BTC'],
    ['ETH-BTC', '100 ETH', '5 BTC', '0.05 BTC', '0.04 BTC'],
    ['ETH_BTC', '100 ETH', '5 BTC', '0.05 BTC', '0.04 BTC'],
    ['EUR/USD', '100 EUR', '$5.00', '$0.05', '$0.04'],
    ['ABCD', '100 Units', '5 (currency unknown)', '0.05 (currency unknown)', '0.04 (currency unknown)'],
  ])('shows the figures of a %s order in its quote currency', (symbol, size, worth, price, stop) => {
    render(<ApprovalCard request={approval({ params: { symbol, side: 'buy', type: 'limit', qty: 100, price: 0.05, sl: 0.04 } })} />);
    expect(orderLines()).toEqual([
      'buy', `${symbol} · LIMIT`, 'Est. Value', worth, 'Order Size', size, 'Execution Price', price, 'SL:', stop, 'TP:', 'None',
    ]);
    expect(document.querySelector('[data-notional-usd]')).toBeNull();
  });

  it('puts the dollar worth of a coin-quoted order beside it once the coin\'s price is known, in the user\'s language', () => {
    const request = approval({ params: { symbol: 'ETHBTC', side: 'buy', type: 'limit', qty: 100, price: 0.05 } });
    const unknown = approval({ rpcId: 8, params: { symbol: 'ABCD', side: 'buy', type: 'limit', qty: 100, price: 0.05 } });
    useLivePrices.setState({ prices: { [priceKey('binance', 'BTC/USD')]: { price: 60_000 } as never } });
    try {
      const { rerender } = render(<ApprovalCard request={request} />);
      expect(document.querySelector('[data-notional]')).toHaveTextContent(/^5 BTC$/);
      expect(document.querySelector('[data-notional-usd]')).toHaveTextContent(/^\(about \$300,000\.00\)$/);
      act(() => useI18n.getState().setLanguage('de'));
      expect(document.querySelector('[data-notional-usd]')).toHaveTextContent(/^\(etwa 300\.000,00\s\$\)$/);
      rerender(<ApprovalCard request={unknown} />);
      expect(document.querySelector('[data-notional]')).toHaveTextContent(/^5 \(Währung unbekannt\)$/);
      expect(document.querySelector('[data-notional-usd]')).toBeNull();
    } finally {
      act(() => useI18n.getState().setLanguage('en'));
      useLivePrices.setState({ prices: {} });
    }
  });

  it('shows the order as the summary reads it', () => {
    useApprovalGate.setState({ queue: [approval({ params: { pair: 'eth/usd', amount: 2, price: 2000, side: 'sell', sl: 1900 } })] });
    renderComposer();
    const card = document.querySelector('[data-approval-card]')!;
    expect(card).toHaveTextContent('Place Order');
    expect(card).toHaveTextContent('ETH/USD · LIMIT');
    expect(card).toHaveTextContent('2 ETH');
    expect(card.querySelector('[data-notional]')).toHaveTextContent('$4,000.00');
    expect(card).toHaveTextContent('SL:$1,900.00');
  });

  it('values the order as the gate does, so a large order never shows as a small one', () => {
    const params = { symbol: 'BTC/USDT', side: 'sell', quantity: '-1,000', price: '2' };
    expect(classifyTier('place_order', params, DEFAULT_APPROVAL_CONFIG)).toBe('high');
    useApprovalGate.setState({ queue: [approval({ tier: 'high', params })] });
    renderComposer();
    expect(document.querySelector('[data-notional]')).toHaveTextContent('$2,000.00');
  });
});

describe('agent questions', () => {
  const three: QuestionItem = {
    kind: 'question', rpcId: 'q1', sessionId: null,
    questions: [
      { id: 'a', header: 'Asset', question: 'Which?', options: [{ label: 'BTC' }, { label: 'ETH' }], isOther: false, isSecret: false },
      { id: 'b', header: 'Size', question: 'How much?', isOther: true, isSecret: false, options: [{ label: 'Small' }] },
      { id: 'c', header: '', question: 'Anything else?', options: null, isOther: false, isSecret: false },
    ],
  };

  it('answers three questions one at a time and sends only after the last', async () => {
    const respond = vi.spyOn(appServerClient, 'respondToUserInput').mockReturnValueOnce(false).mockReturnValue(true);
    const pushed = vi.spyOn(useAgentStream.getState(), 'pushItem');
    useAgentQuestions.setState({ queue: [three] });
    renderComposer();
    expect(screen.getByText('1 of 3')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'ETH' }));
    fireEvent.click(screen.getByLabelText('Other'));
    fireEvent.change(screen.getByPlaceholderText('Type your response...'), { target: { value: ' 0.2 ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    expect(respond).not.toHaveBeenCalled();
    fireEvent.change(screen.getByPlaceholderText('Type your response...'), { target: { value: 'no' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Type your response...'), { key: 'Enter', keyCode: 229 });
    expect(respond).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByPlaceholderText('Type your response...'), { key: 'Enter' });
    expect(respond).toHaveBeenLastCalledWith(expect.objectContaining({ rpcId: 'q1' }), { a: 'ETH', b: '0.2', c: 'no' });
    expect(await screen.findByRole('alert')).toHaveTextContent('Your answer could not be sent because the connection dropped.');
    expect(useAgentQuestions.getState().queue).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(useAgentQuestions.getState().queue).toHaveLength(0);
    expect(pushed.mock.calls.at(-1)?.[0]).toMatchObject({ kind: 'user', text: 'Asset: ETH\nSize: 0.2\nno' });
  });

  it('sends the dismissal when cancelled at the second question', () => {
    const dismiss = vi.spyOn(appServerClient, 'dismissUserInput').mockReturnValue(true);
    const respond = vi.spyOn(appServerClient, 'respondToUserInput');
    useAgentQuestions.setState({ queue: [three] });
    renderComposer();
    fireEvent.click(screen.getByRole('button', { name: 'BTC' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel prompt' }));
    expect(dismiss).toHaveBeenCalledWith(expect.objectContaining({ rpcId: 'q1' }));
    expect(respond).not.toHaveBeenCalled();
    expect(useAgentQuestions.getState().queue).toHaveLength(0);
  });

  it('denies a permission request with nothing granted', () => {
    const permit = vi.spyOn(appServerClient, 'respondToPermissions').mockReturnValue(true);
    useAgentQuestions.setState({ queue: [{ kind: 'permission', rpcId: 'p1', sessionId: null, reason: 'fetch news', network: true, fileSystem: false }] });
    renderComposer();
    expect(screen.getByText('Network access')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Deny' }));
    expect(permit).toHaveBeenCalledWith(expect.objectContaining({ rpcId: 'p1' }), {}, 'turn');
    expect(useAgentQuestions.getState().queue).toHaveLength(0);
  });
});

describe('interface-action banner', () => {
  function Banner() {
    const action = useUiIntents((s) => s.pendingApproval);
    return action ? <ActionApprovalBanner action={action} /> : null;
  }

  it('denies after 30 s, then answers the next queued action, with numeric ids', async () => {
    vi.useFakeTimers();
    const shell = installFakeShell({ approve_ui_action: () => null, deny_ui_action: () => null });
    const stop = followApprovals();
    enqueueApproval({ id: 41, action_type: 'activate_kill_switch', payload: { reason: 'drawdown' } });
    enqueueApproval({ id: 42, action_type: 'toggle_paper_live_mode', payload: { target: 'live' } });
    render(<Banner />);
    expect(screen.getByText('Activate Kill Switch: drawdown')).toBeInTheDocument();
    const bar = () => document.querySelector<HTMLElement>('[data-action-banner] div[style]')!.style.width;
    expect(bar()).toBe('100%');
    await act(async () => vi.advanceTimersByTime(15_000));
    expect([screen.getByText('15s'), bar()]).toEqual([expect.anything(), '50%']);
    await act(async () => vi.advanceTimersByTime(14_000));
    expect(shell.calls).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1_000));
    await vi.waitFor(() => expect(screen.getByText('Switch to Live Trading')).toBeInTheDocument());
    expect(shell.calls).toEqual([{ command: 'deny_ui_action', args: { id: 41 } }]);
    // The next action has its own 30 s.
    expect([screen.getByText('30s'), bar()]).toEqual([expect.anything(), '100%']);
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await vi.waitFor(() => expect(useUiIntents.getState().pendingApproval).toBeNull());
    expect(shell.calls.at(-1)).toEqual({ command: 'approve_ui_action', args: { id: 42 } });
    stop();
    shell.uninstall();
  });

  it.each([
    ['a kill switch without a payload', { action_type: 'activate_kill_switch', payload: null }, 'Activate Kill Switch: no reason given'],
    ['a kill switch with an empty reason', { action_type: 'activate_kill_switch', payload: { reason: '' } }, 'Activate Kill Switch: no reason given'],
    ['a kill switch with a reason that is no text', { action_type: 'activate_kill_switch', payload: { reason: 7 } }, 'Activate Kill Switch: no reason given'],
    ['the kill switch\'s release', { action_type: 'release_kill_switch', payload: {} }, 'Release Kill Switch'],
    ['a switch to paper', { action_type: 'toggle_paper_live_mode', payload: { target: 'paper' } }, 'Switch to Paper Mode'],
    ['God State', { action_type: 'activate_god_mode', payload: { duration_minutes: 15 } }, 'Activate God State for 15 minutes'],
    ['an action of another kind', { action_type: 'open_chart', payload: null }, 'open_chart'],
  ])('names %s, counts down and denies on a click; a failed denial is no error', async (_name, fields, text) => {
    vi.useFakeTimers();
    const shell = installFakeShell({ deny_ui_action: () => { throw 'gone'; } });
    useUiIntents.setState({ pendingApproval: { id: '9', ...fields } });
    render(<Banner />);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByText('30s')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(screen.getByText('29s')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Deny' }));
    await vi.waitFor(() => expect(useUiIntents.getState().pendingApproval).toBeNull());
    expect(shell.calls).toEqual([{ command: 'deny_ui_action', args: { id: 9 } }]);
    expect(useToasts.getState().toasts.filter((t) => t.tone === 'error')).toEqual([]);
    shell.uninstall();
  });

  it('answers once: an approval still on its way is not denied at zero, and its end leaves a newer action in place', async () => {
    vi.useFakeTimers();
    const pending: Array<() => void> = [];
    const shell = installFakeShell({
      approve_ui_action: () => new Promise<null>((resolve) => pending.push(() => resolve(null))),
      deny_ui_action: () => null,
    });
    useUiIntents.setState({ pendingApproval: { id: '5', action_type: 'release_kill_switch', payload: {} } });
    render(<Banner />);
    await act(async () => vi.advanceTimersByTime(29_000));
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    expect(screen.getByRole('button', { name: 'Deny' })).toBeDisabled();
    await act(async () => vi.advanceTimersByTime(5_000));
    expect(shell.calls).toEqual([{ command: 'approve_ui_action', args: { id: 5 } }]);
    // Another action takes the banner before the first answer is back: that answer leaves it.
    act(() => useUiIntents.setState({ pendingApproval: { id: '6', action_type: 'release_kill_switch', payload: {} } }));
    await act(async () => pending.shift()!());
    expect(useUiIntents.getState().pendingApproval?.id).toBe('6');
    expect(screen.getByRole('button', { name: 'Approve' })).toBeEnabled();
    // An answer that comes back after the banner was closed changes nothing.
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    act(() => useUiIntents.setState({ pendingApproval: null }));
    await act(async () => pending.shift()!());
    expect(useUiIntents.getState().pendingApproval).toBeNull();
    shell.uninstall();
  });

  it('stops counting once closed', async () => {
    vi.useFakeTimers();
    const shell = installFakeShell({ deny_ui_action: () => null });
    useUiIntents.setState({ pendingApproval: { id: '3', action_type: 'release_kill_switch', payload: {} } });
    const view = render(<Banner />);
    await act(async () => vi.advanceTimersByTime(10_000));
    view.unmount();
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(shell.calls).toEqual([]);
    shell.uninstall();
  });

  it('tells the user when an approval failed', async () => {
    const shell = installFakeShell({ approve_ui_action: () => { throw 'ui action 5 not found'; } });
    useUiIntents.setState({ pendingApproval: { id: '5', action_type: 'release_kill_switch', payload: {} } });
    render(<Banner />);
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await waitFor(() => expect(useUiIntents.getState().pendingApproval).toBeNull());
    expect(useToasts.getState().toasts.at(-1)).toMatchObject({ tone: 'error' });
    expect(JSON.stringify(useToasts.getState().toasts.at(-1))).toContain('ui action 5 not found');
    shell.uninstall();
  });
});

describe('changes made elsewhere', () => {
  it('reloads the open conversation quietly only when no turn has run for 20 s', () => {
    vi.useFakeTimers();
    useSessions.setState({ sessions: [{ id: 's1', threadId: 't1', title: 'BTC', created_ms: 1, last_active_ms: 1, turns: 1, mode: 'paper', exchange: '' }], currentId: 's1' });
    render(<ChatView />);
    act(() => useAgentStream.setState({ turnRunning: true }));
    act(() => useAgentStream.setState({ turnRunning: false }));
    stream.resumeThread.mockClear();
    const changed = (threadId: string) => window.dispatchEvent(new CustomEvent('ob:chat-changed', { detail: { threadId } }));
    act(() => vi.advanceTimersByTime(15_000));
    changed('t1');
    expect(stream.resumeThread).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(10_000));
    changed('other');
    expect(stream.resumeThread).not.toHaveBeenCalled();
    changed('t1');
    expect(stream.resumeThread).toHaveBeenCalledWith('t1', { quiet: true });
  });
});
