// The composer alone, with the chat's own extras (microphone, palette) linked, for the browser
// tests of dictation and the palette. The page's backend is the fake one the test names.
import { useState } from 'react';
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
