// The composer alone, with the chat's own extras (microphone, palette) linked, for the browser
// tests of dictation and the palette. The page's backend is the fake one the test names.
import { useState } from 'react';
import { useSessions, type Session } from '../../src/agent/sessions';
import { WelcomeScreen } from '../../src/chat/welcome/WelcomeScreen';
import { ConfirmDialog } from '../../src/core/window/confirm';
import { Composer } from '../../src/chat/Composer';
import { linkChatAreas } from '../../src/chat/links';
import { useTradingState } from '../../src/core/tradingState';
import { useExchanges } from '../../src/exchanges/connections';
import { useVoiceInput } from '../../src/shell/settings/voiceInput';

export function installComposerFixture(params: URLSearchParams): void {
  linkChatAreas();
  useVoiceInput.setState({ enabled: true, serverEnabled: true, localEnabled: true, disclosed: params.get('disclosed') === '1' });
  useTradingState.setState({ activeExchange: 'binance', paperMode: true, activeExchangeAccountId: 'b1' });
  if (params.get('account') !== '0') {
    useExchanges.setState({ loaded: true, connected: [{ exchange: 'binance', testnet: true, accountId: 'b1', accountName: 'Binance Paper' }, { exchange: 'bybit', testnet: true, accountId: 'y1', accountName: 'Bybit Paper' }] as never });
  }
}

export function ComposerFixture() {
  const [sent, setSent] = useState<string[]>([]);
  return (
    <div className="flex h-full flex-col justify-end bg-bg-1 text-fg-1">
      <div className="flex-1 p-4 text-xs text-fg-3" data-sent={JSON.stringify(sent)}>{sent.join(' | ')}</div>
      <div className="mx-auto w-full max-w-2xl">
        <Composer onSend={(text) => setSent((s) => [...s, text])} onStop={() => undefined} onInsomniaSynthesize={() => undefined} generating={false} insomniaActive={false} />
      </div>
    </div>
  );
}

/** The chat's empty screen as the chat view shows it: the welcome screen over the composer. */
export function WelcomeFixture() {
  return (
    <div className="flex h-full flex-col bg-bg-1 text-fg-1">
      <div className="min-h-0 flex-1 overflow-y-auto"><WelcomeScreen /></div>
      <div className="mx-auto w-full max-w-2xl">
        <Composer onSend={() => undefined} onStop={() => undefined} onInsomniaSynthesize={() => undefined} generating={false} insomniaActive={false} />
      </div>
      <ConfirmDialog />
    </div>
  );
}

export function installWelcomeSessions(): void {
  const now = Date.now();
  const day = 86_400_000;
  const s = (id: string, title: string, ago: number, extra: Partial<Session> = {}): Session => ({
    id, threadId: null, title, created_ms: now - ago - 1000, last_active_ms: now - ago, turns: 4, mode: 'paper', exchange: 'binance', accountId: 'b1', ...extra,
  });
  useSessions.setState({
    currentId: null,
    sessions: [
      s('c1', 'BTC breakout scan', 20 * 60_000),
      s('c2', 'Hedge ETH before CPI', 3 * 3_600_000, { hasInsomniaRun: true }),
      s('c3', 'Overnight watch', day + 3_600_000, { hasSentinel: true, sentinelMode: 'watch', turns: 0 }),
      s('c4', 'Weekly risk review', 4 * day),
      s('c5', 'Bybit funding check', 12 * day, { exchange: 'bybit', accountId: 'y1' }),
      s('c6', 'First questions', 45 * day, { exchange: '', accountId: undefined }),
    ],
  });
}
