import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  agentErrorText, agentNoticeText, blockSpans, classifyProposalAnswer, cleanUserDisplayText, configFileFinder, findEnvName, findPathSpan,
  parseChartTags, parseProposalBlocks, removeChartTags, sanitiseAgentText, stripPacingDirectives, stripProposalTags,
} from '../src/agent/agentText';

describe('stripProposalTags', () => {
  it.each([
    ['a complete block leaves the text around it', 'Here.\n<plan_proposal>{"title":"x"}</plan_proposal>\nDone.', 'Here.\n\nDone.'],
    ['one family: opened by one name, closed by another', 'A <auto_mode_proposal>{}</insomnia_proposal> B', 'A  B'],
    ['a block being streamed shows nothing of its JSON', 'Plan:\n<plan_proposal>{"title": "Bu', 'Plan:'],
    ['a complete opening name at the end goes', 'Plan:\n<PLAN_PROPOSAL', 'Plan:'],
    ['a half-written name stays visible', 'Plan:\n<plan_pro', 'Plan:\n<plan_pro'],
    ['line breaks at the end fold', 'Text\n\n\n\n', 'Text'],
    ['a sentinel_arm block goes too', 'Arming.\n<sentinel_arm>{"exchange":"binance"}</sentinel_arm>', 'Arming.'],
  ])('%s', (_name, input, expected) => {
    expect(stripProposalTags(input)).toBe(expected);
  });
});

describe('stripPacingDirectives', () => {
  it.each([
    ['blocks of the engine', 'Bought.\n<equity_now>1000</equity_now>\n<wake_in_secs>60</wake_in_secs>', 'Bought.'],
    ['an unfinished tag at the end', 'Bought. <run_summary>Net +2', 'Bought.'],
    ['an unfinished closing tag', 'Bought. </wake_in_secs', 'Bought.'],
    ['the next-check marker with its number', 'Holding. next_check_seconds: 120 Then more.', 'Holding. Then more.'],
    ['watch lines in their forms', 'Top\n**WATCH:** BTC 64k\n- Watching ETH\n> watchlist: SOL\nEnd', 'Top\nEnd'],
    ['update lines with yes or no only', 'A\n**UPDATE:** yes, send it\nUPDATE: maybe\nB', 'A\nUPDATE: maybe\nB'],
    ['line breaks fold everywhere, then proposal tags go', 'A\n\n\n\nB\n<plan_proposal>{}', 'A\n\nB'],
  ])('%s', (_name, input, expected) => {
    expect(stripPacingDirectives(input)).toBe(expected);
  });
});

describe('sanitiseAgentText', () => {
  it.each([
    ['a path before its file name', 'Set `max_daily_loss_pct` in `~/.orbeline/config.toml`', 'Set this setting in the app'],
    ['a config fence', 'Edit this:\n```toml\n[god_mode]\nenabled = true\n```\nthen restart.', 'Edit this:\n_(Open Settings in the app to change this.)_\nthen restart.'],
    ['a plain code fence stays', '```python\nprint(1)\n```', '```python\nprint(1)\n```'],
    ['a Windows path', 'Look in C:\\Users\\me\\AppData\\x.log now', 'Look in the app now'],
    ['a home path', 'Logs are in `/home/ann/logs/agent.log`.', 'Logs are in the app.'],
    ['a settings file', 'See settings.json for it', 'See app settings for it'],
    ['a code span holding a relative path', 'Run from `./scripts/go`', 'Run from the app'],
    ['a code span holding a file with an extension', 'Open `data/trades.db` later', 'Open the app later'],
    ['a section header', 'Under [Market Data] and [risk]', 'Under app settings and app settings'],
    ['an assignment span', 'Use `leverage = 3`', 'Use this setting'],
    ['a configuration key span; other identifiers stay', '`cooldown_minutes` and `get_quote`', 'this setting and `get_quote`'],
    ['a bare risk key', 'Your max_position_pct is 5', 'Your this setting is 5'],
    ['a trading terminal stays', 'Open MetaTrader terminal and log in.', 'Open MetaTrader terminal and log in.'],
    ['terminal instructions', 'Open a terminal and run the installer.', 'Open the app to change this setting.'],
    ['an environment variable', 'Set ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS=1 first', 'Set this setting first'],
    ['a symbol stays', 'BTCUSDT and MAX_LOSS stay', 'BTCUSDT and MAX_LOSS stay'],
    ['the Sentinel name', 'The 🛡️  Sentinel is on', 'The 📡 Didizaza Duvizeze is on'],
    [
      'a proposal block that mentions god_mode survives',
      'A <plan_proposal>{"steps":"enable god_mode in config.toml"}</plan_proposal> B\n```\ngod_mode = on\n```',
      'A <plan_proposal>{"steps":"enable god_mode in config.toml"}</plan_proposal> B\n_(Open Settings in the app to change this.)_',
    ],
  ])('%s', (_name, input, expected) => {
    expect(sanitiseAgentText(input)).toBe(expected);
  });
});

describe('user messages shown again', () => {
  it.each([
    ['', ''],
    ['The user described their goal in plain English: "grow 5% this week"\n\nYour job: ...', 'grow 5% this week'],
    ['The user wants to start an Auto Mode run. They described their goal in plain English: grow it\nYour job: plan', 'grow it'],
    ['[plan mode]  buy ETH', 'buy ETH'],
    ['[PLAN MODE ACTIVATED] rules... User request: old\nUser request: buy ETH ', 'buy ETH'],
    ['APPROVED: execute the plan now.', 'Plan approved ✓'],
    ['REJECTED', 'Plan rejected'],
    ['REVISE PLAN: here is my feedback: smaller size', 'smaller size'],
    ['REVISE INSOMNIA PROPOSAL: here is my feedback: less risk. Thanks', 'less risk'],
    ['DECLINED: no', 'Auto Mode declined'],
    ['  hello  ', '  hello  '],
  ])('%j', (input, expected) => {
    expect(cleanUserDisplayText(input)).toBe(expected);
  });

  it.each([
    ['APPROVED: go', 'accepted'],
    ['REJECTED', 'rejected'],
    ['DECLINED: no', 'rejected'],
    ['ok', null],
  ])('classifies %j', (input, expected) => {
    expect(classifyProposalAnswer(input)).toBe(expected);
  });
});

describe('error and notice texts', () => {
  it.each([
    ['rate_limited', 'x', 'Too many requests to the AI model at once. Please wait a few seconds and try again.'],
    ['max_tool_rounds', '', 'The agent took too many steps on this request and stopped. Ask it to carry on, or break the task into smaller parts.'],
    ['other', '  The market is closed.  ', 'The market is closed.'],
    ['other', 'TypeError: fetch failed', 'Something went wrong on our side while the agent was working. Please try again.'],
    ['other', 'boom at Object.run (x.js:1)', 'Something went wrong on our side while the agent was working. Please try again.'],
    ['other', '[ProviderError] nope', 'Something went wrong on our side while the agent was working. Please try again.'],
    [undefined, '', 'Something went wrong on our side while the agent was working. Please try again.'],
    ['toString', 'Plain words.', 'Plain words.'],
  ])('%s / %j', (code, message, expected) => {
    expect(agentErrorText(code, message)).toBe(expected);
  });

  it('shows only a complete model fallback', () => {
    expect(agentNoticeText('model_fallback', { from: 'A', model: 'B' })).toBe('A was busy, so B answered this message.');
    expect(agentNoticeText('model_fallback', { from: 'A' })).toBeNull();
    expect(agentNoticeText('other', { from: 'A', model: 'B' })).toBeNull();
  });
});

describe('chart tags', () => {
  it('reads every tag with a symbol and removes them all', () => {
    const text = 'Look:\n<chart symbol="ETH/USD" tf="1h"/>\n\n\n<chart timeframe=\'4h\' symbol=\'BTC/USD\' kind="line" />\n<chart tf="1d"/>\nEnd';
    expect(parseChartTags(text)).toEqual([
      { symbol: 'ETH/USD', tf: '1h', kind: 'candles' },
      { symbol: 'BTC/USD', tf: '4h', kind: 'line' },
    ]);
    expect(removeChartTags(text)).toBe('Look:\n\nEnd');
  });
});

describe('proposal cards', () => {
  const meta = (text: string, live: boolean) => JSON.parse(parseProposalBlocks(text, live).cards[0]!.meta) as Record<string, unknown>;

  it('gives a live run with no goals a 30-minute limit and 12 checks, but not one loaded from history', () => {
    const block = '<auto_mode_proposal>{"goals":{"target_equity_usd":null},"trigger":"dip"}</auto_mode_proposal>';
    const live = parseProposalBlocks(block, true).cards[0]!;
    expect(live).toMatchObject({ kind: 'insomnia_proposal', text: 'dip' });
    expect(JSON.parse(live.meta)).toMatchObject({ goals: { time_limit_ms: 1_800_000, max_iterations: 12 }, mission_type: 'auto_mode', goal_summary: 'dip' });
    expect(meta(block, false).goals).toEqual({ target_equity_usd: null });
  });

  it('keeps the other goals null when one is set', () => {
    const goals = meta('<insomnia_proposal>{"goals":{"target_return_pct":2}}</insomnia_proposal>', true).goals;
    expect(goals).toEqual({ target_return_pct: 2 });
    expect(meta('<insomnia_proposal>{}</auto_mode_proposal>', true)).toMatchObject({ goal_summary: 'Auto Mode run' });
  });

  it('makes one card per kind, skips unparsable JSON and reads an arm block without acting on it', () => {
    const text = [
      '<plan_proposal>{"title":"Buy the dip"}</plan_proposal>',
      '<plan_proposal>{"title":"Second"}</plan_proposal>',
      '<sentinel_proposal>{not json}</sentinel_proposal>',
      '<sentinel_arm>{"exchange":"binance","directive":"guard"}</sentinel_arm>',
    ].join('\n');
    const parsed = parseProposalBlocks(text, true);
    expect(parsed.cards.map((c) => [c.kind, c.text])).toEqual([['plan_proposal', 'Buy the dip']]);
    expect(parsed.sentinelArm).toEqual({ exchange: 'binance', directive: 'guard' });
    expect(parseProposalBlocks('<sentinel_proposal>{"exchange":"okx"}</sentinel_proposal>', true).cards[0]!.text)
      .toBe('Didizaza Duvizeze 24/7 Watchdog');
  });
});

describe('the path, file and name scanners', () => {
  // The patterns the scanners replace: they find the same spans, only slower on long runs. The
  // config-file finder remembers where it found names, so each text gets a new one.
  type Finder = (text: string, from: number) => [number, number] | null;
  const PATTERNS: Array<[string, RegExp, () => Finder]> = [
    ['config file', /`?[\w.\-/\\]*(?:config\.toml|\.env|settings\.json|config\.json)[^\s`"')]*`?/g, configFileFinder],
    ['path span', /`(?:~\/|\.\/|\.\.\/|\/[^\s`/]+\/)[^`]*`|`[^\s`]*[/\\][^\s`]*\.(?:toml|json|yaml|yml|env|sh|ps1|py|rs|ts|tsx|js|txt|log|db|sqlite|ini|cfg|conf)`/g, () => findPathSpan],
    ['environment name', /\b[A-Z]+(?:_[A-Z]+){2,}[A-Z0-9_]*\b(?:[ \t]*=[ \t]*[^\s,)]*)?/g, () => findEnvName],
  ];
  const spans = (finder: () => Finder, text: string) => {
    const find = finder();
    const out: Array<[number, number]> = [];
    for (let at = 0, span = find(text, 0); span; at = span[1], span = find(text, at)) out.push(span);
    return out;
  };
  const matches = (re: RegExp, text: string) => [...text.matchAll(re)].map((m) => [m.index, m.index + m[0].length]);

  // Pieces that make the patterns' edge cases likely; a fixed seed keeps the texts the same each run.
  const PIECES = ['config.toml', '.env', 'settings.json', 'config.json', '`', '/', '\\', '~/', './', '../', ' ', '\t', '\n', '"', "'", ')', ',', '=',
    'a', 'B', '_', 'MAX_DAILY_LOSS', 'A_B', '1', '-', '.', '.ts', '.tsx', '.json', 'x.py', 'home', 'Ü'];
  function texts(count: number): string[] {
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    return Array.from({ length: count }, () => Array.from({ length: 1 + Math.floor(next() * 24) }, () => PIECES[Math.floor(next() * PIECES.length)]).join(''));
  }
  const samples = [
    'See `~/.orbeline/config.toml` and `./run.sh`.', 'Edit C:/Users/x/.env then `src/app/main.tsx` or `a b/c.ts`.',
    'Set MAX_DAILY_LOSS_PCT = 5, and ORBELINE_API_KEY=abc) or Max_Daily_Loss_x.', '`/etc/hosts/` and `/x/y` and ``', ...texts(4000),
    'config.toml '.repeat(40), `${'config.toml '.repeat(20)}x/.env settings.json ${'.env '.repeat(10)}config.json`,
  ];

  it.each(PATTERNS)('the %s scanner finds what its pattern found', (_name, re, find) => {
    for (const text of samples) expect([text, spans(find, text)]).toEqual([text, matches(re, text)]);
  });
});

describe('tag blocks', () => {
  // The patterns the block scanner stands in for; as patterns they read to the end of the text
  // again from every opening tag that is never closed.
  const FAMILY = 'insomnia_proposal|auto_mode_proposal|plan_proposal|sentinel_proposal|sentinel_arm';
  const USES: Array<[string, RegExp, string[][]]> = [
    ['proposal blocks', new RegExp(`<(?:${FAMILY})>[\\s\\S]*?</(?:${FAMILY})>`, 'g'), [FAMILY.split('|')]],
    ['card blocks', /<plan_proposal>[\s\S]*?<\/plan_proposal>|<(?:auto_mode_proposal|insomnia_proposal)>[\s\S]*?<\/(?:auto_mode_proposal|insomnia_proposal)>/g,
      [['plan_proposal'], ['auto_mode_proposal', 'insomnia_proposal']]],
    ['pacing blocks', /<(equity_now|wake_in_secs|run_summary)>[\s\S]*?<\/\1>/g, [['equity_now'], ['wake_in_secs'], ['run_summary']]],
  ];
  const FIRST_OF_KIND: Array<[RegExp, string[]]> = [
    [/<(auto_mode_proposal|insomnia_proposal)>([\s\S]*?)<\/(?:auto_mode_proposal|insomnia_proposal)>/, ['auto_mode_proposal', 'insomnia_proposal']],
    [/<(plan_proposal)>([\s\S]*?)<\/plan_proposal>/, ['plan_proposal']],
    [/<(sentinel_arm)>([\s\S]*?)<\/sentinel_arm>/, ['sentinel_arm']],
  ];
  const TAGS = [...FAMILY.split('|'), 'equity_now', 'wake_in_secs', 'run_summary'];
  const piece = fc.oneof(
    fc.constantFrom(...TAGS).map((name) => `<${name}>`),
    fc.constantFrom(...TAGS).map((name) => `</${name}>`),
    fc.constantFrom('<plan_proposal', 'plan_proposal>', '<PLAN_PROPOSAL>', '</', '<', '>', '/', 'x', '{"a":1}', '\n', ' '),
  );
  const texts = fc.array(piece, { maxLength: 30 }).map((parts) => parts.join(''));

  it('finds the spans the patterns found, and the first block of each kind with its name and inner text', () => {
    fc.assert(fc.property(texts, (text) => {
      for (const [, pattern, groups] of USES) {
        expect(blockSpans(text, groups).map((s) => [s.start, s.end])).toEqual([...text.matchAll(pattern)].map((m) => [m.index, m.index + m[0].length]));
      }
      for (const [pattern, names] of FIRST_OF_KIND) {
        const m = pattern.exec(text);
        const [first] = blockSpans(text, [names], 1);
        expect(first ? [first.name, text.slice(first.inner[0], first.inner[1]), first.start] : null).toEqual(m ? [m[1], m[2], m.index] : null);
      }
    }), { seed: 8707, numRuns: 3000 });
  });
});
