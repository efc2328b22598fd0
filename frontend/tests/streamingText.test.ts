import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { cleanAgentText, StreamingText } from '../src/agent/streamingText';

// Messages that touch every rule, with paragraph breaks where a head may freeze.
export const CORPUS: readonly string[] = [
  'BTC is at 64,000.\n\nSupport holds near 62k.\n\nI would wait for a retest.',
  'Set `max_daily_loss_pct` in `~/.orbeline/config.toml`.\n\nThen restart.\n\nOpen a terminal and\n\nrun the installer.\n\nDone.',
  'Plan:\n\n<plan_proposal>\n{"title":"Buy the dip",\n\n"steps":[]}\n</plan_proposal>\n\nShall I go ahead?',
  'Here:\n\n```toml\n[god_mode]\n\nenabled = true\n```\n\nThat is all.\n\n```python\nprint(1)\n```\n\nEnd.',
  'Holding.\n\nWATCH: BTC 64k\n\nUPDATE: yes\n\nNEXT_CHECK_SECONDS:\n\n120\n\nNext.\n\n<equity_now>1000\n\n</equity_now>\n\nAfter.',
  'The 🛡️\n\nSentinel is armed.\n\nOpen MetaTrader terminal and\n\nlog in.\n\nSet ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS=1\n\nnow.',
  'Logs: `./logs/\n\nagent.log` and [trading] and `a = b`.\n\nThen <run_summary>x</run_summary> and </wake_in_secs>\n\nTail text',
  'Look <chart symbol="ETH/USD" tf="1h"/>\n\n\n\nMore <sentinel_arm>{"exchange":"binance"}\n\n</sentinel_arm>\n\nArmed.\n\n<auto_mode_proposal>{"goals":{}}\n\n</insomnia_proposal>\n\nok',
  'Type `cooldown_minutes`\n\nin C:\\Users\\me\\x.log and /home/ann/a b\n\nBye.',
  // A proposal tag opened in capitals is closed by no block: everything after it goes.
  '<PLAN_PROPOSAL></plan_proposal>\n\n\nrun the installer.',
  'Edit it:\n```toml\n# config.toml\n\nkey = 1\n```\nThen:\n```\nplain\n```\nWATCH: x\nUPDATE: no\nDone.',
  // One long line: rules that read across a space.
  'Put it in [market data] then set `risk cap = 5` and MAX_DAILY_LOSS_PCT = five or WATCH me now and go on. Then run it in the terminal please and the 🛡️ Sentinel with `./my logs/a b` done.',
  'WatchingNEXT_CHECK_SECONDS:\n<chart symbol="BTC"/> and <equity_now>1</equity_now>\nWATCH <wake_in_secs>\n</wake_in_secs> more words',
  '- WATCH BTC near the level and more words\n- **UPDATE** yes and more words after it\n> WATCH the tape closely\nplain text after all of it',
];

function streamedEqualsWhole(text: string, chunk: number): void {
  const s = new StreamingText('');
  for (let i = 0; i < text.length; i += chunk) {
    s.append(text.slice(i, i + chunk));
    const arrived = text.slice(0, Math.min(text.length, i + chunk));
    if (s.text !== cleanAgentText(arrived)) {
      expect({ arrived, streamed: s.text }).toEqual({ arrived, streamed: cleanAgentText(arrived) });
    }
  }
}

describe('cleaning a streamed message', () => {
  it.each(CORPUS.map((text, i) => [i, text]))('equals cleaning the whole text at every split point (message %i)', (_i, text) => {
    streamedEqualsWhole(text, 1);
    streamedEqualsWhole(text, 7);
  });

  it('equals cleaning the whole text for messages built from the rules\' own pieces', () => {
    const pieces = [
      'run ', 'open ', 'terminal ', 'bash ', 'trading terminal ', 'MetaTrader ', '. ', '! ', '? ', '\n', '\n\n', '\n\n\n',
      '`', '```', '```toml\n', '~/', './', '/home/x/', 'config.toml', '.env', 'god_mode ', 'max_position_pct ', '`paper_mode`',
      '[risk]', '`a=b`', 'ORBELINE_GOD_MODE_X', '=1 ', 'WATCH: x', 'Watching', 'UPDATE: no', 'NEXT_CHECK_SECONDS:', ' 12',
      '<plan_proposal>', '</plan_proposal>', '<auto_mode_proposal>', '</insomnia_proposal>', '<sentinel_arm>', '</sentinel_arm>',
      '<PLAN_PROPOSAL>', '<equity_now>', '</equity_now>', '<wake_in_secs', '{"title":"x"}', '🛡️', ' Sentinel', 'Hello ', 'word ',
      'Alpha', 'Zeta', '<chart symbol="BTC"/>', 'C:\\a\\b ',
      // Rules that read across a space within one line.
      ' ', 'the ', '[market ', 'data]', '`a ', 'b = c` ', 'MAX_DAILY_LOSS = ', 'MAX_DAILY_LOSS', ' = ', 'five ', 'WATCH ', 'UPDATE ',
      '**UPDATE** ', 'yes ', '- ', '> ', 'Sentinel', 'run it in the ', './logs ', 'x.log` ',
    ];
    fc.assert(
      fc.property(fc.array(fc.constantFrom(...pieces), { maxLength: 40 }), fc.integer({ min: 1, max: 9 }), (parts, chunk) => {
        streamedEqualsWhole(parts.join(''), chunk);
      }),
      { seed: 4801, numRuns: 1500 },
    );
  });

  it('freezes the head of a long message, so a delta cleans only the tail', () => {
    const paragraph = 'The market moved today and support held.\n\n';
    const s = new StreamingText(paragraph.repeat(500));
    s.append('Tail');
    expect(s.text).toBe(cleanAgentText(`${paragraph.repeat(500)}Tail`));
    expect((s as unknown as { frozenAt: number }).frozenAt).toBe(paragraph.length * 500);
  });

  // Each block holds a paragraph break: the last break always lay inside the fence still open, and
  // the whole message was cleaned again on every delta.
  it.each([
    ['holding a file name', 'Edit it:\n```toml\n# config.toml\n\nkey = 1\n```\n'],
    ['holding no name', '```\nsome code\n\nmore code\n```\n\n'],
  ])('freezes the head of a message of fenced blocks %s up to the fence still open', (_name, block) => {
    const s = new StreamingText('');
    const whole = `${block.repeat(300)}\`\`\`toml\n# conf`;
    for (let i = 0; i < whole.length; i += 40) s.append(whole.slice(i, i + 40));
    expect(s.text).toBe(cleanAgentText(whole));
    expect((s as unknown as { frozenAt: number }).frozenAt).toBe(block.length * 300);
  });
});
