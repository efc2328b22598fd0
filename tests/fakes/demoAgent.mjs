// The demo's agent, played by the fake backend: it reads what the user asked (side, quantity and
// market of an order; a chart, an indicator or a drawing; a proposal) from the message in the
// interface language the turn names, and answers in that language with the tool calls the
// workstation understands, at the account's current balances and the demo's prices.
//
//   demoAgentTurn(text, language, context) -> the turn's steps (agentProtocol.mjs)
//   context(): {account: the paper account record (balances, accountId ...), price(base): the
//              market price of base in USDT or null, limits: {perOrder, exposure} in USD}

import { readdirSync, readFileSync } from 'node:fs';
import { fill, languageCode, SIDE_WORDS, textsFor } from './demoTexts.mjs';

// The coins the demo's markets price, with the names people call them by; names in other scripts
// are found inside the text (Japanese and Chinese write no spaces).
const COINS = {
  BTC: ['btc', 'bitcoin', 'xbt'],
  ETH: ['eth', 'ether', 'ethereum'],
  SOL: ['sol', 'solana'],
  XRP: ['xrp', 'ripple'],
  ADA: ['ada', 'cardano'],
  DOGE: ['doge', 'dogecoin'],
  AVAX: ['avax', 'avalanche'],
  LINK: ['link', 'chainlink'],
  DOT: ['dot', 'polkadot'],
  BNB: ['bnb'],
};

const NAMES_INSIDE = {
  BTC: ['ビットコイン', '比特币', '比特幣', '비트코인', 'биткоин', 'биткойн', 'بيتكوين', 'बिटकॉइन'],
  ETH: ['イーサリアム', '以太坊', '이더리움', 'эфир', 'إيثريوم', 'एथेरियम'],
  SOL: ['ソラナ', '索拉纳', '솔라나', 'солана', 'سولانا', 'सोलाना'],
};

// Latin letters and digits beside another script are words of their own ("BTCを" is "BTC").
const words = (text) => String(text).toLowerCase()
  .replace(/([a-z0-9])(?=[^\x00-\x7f])|([^\x00-\x7f])(?=[a-z0-9])/giu, '$1$2 ')
  .split(/[^\p{L}\p{M}\p{N}.,$€/]+/u).filter(Boolean);

/** The coin the text names, or null. */
export function coinOf(text) {
  const said = words(text).map((w) => w.replace(/[.,]+$/, ''));
  for (const [coin, names] of Object.entries(COINS)) {
    if (said.some((w) => names.includes(w) || w === `${coin.toLowerCase()}usdt` || w === `${coin.toLowerCase()}/usdt`)) return coin;
  }
  const lower = String(text).toLowerCase();
  for (const [coin, names] of Object.entries(NAMES_INSIDE)) if (names.some((name) => lower.includes(name))) return coin;
  // A market the demo does not price (PEPE/USDT, EUR/USD) is still the one asked about.
  const pair = /\b([a-z]{2,6})[/_-]?(?:usdt|usdc|usd|eur|gbp|jpy|chf|aud|cad)\b/i.exec(text);
  return pair ? pair[1].toUpperCase() : null;
}

// A side word of letters stands whole (JavaScript's \b knows only ASCII letters, so it never
// matches beside Cyrillic, Arabic or Devanagari); the longest word found decides, so Turkish
// "satın al" (buy) wins over the "sat" (sell) inside it.
const WORD_EDGE = '[\\p{L}\\p{M}\\p{N}]';
const sideWords = (list) => new RegExp(`(?<!${WORD_EDGE})(?:${list.map((w) => w.replaceAll('\\p{L}*', '[\\p{L}\\p{M}]*')).join('|')})(?!${WORD_EDGE})`, 'giu');
// Turkish "al" (buy) and "sat" (sell) are other words elsewhere (Spanish "al precio"): Turkish only.
const TURKISH_ONLY = new Set(['al', 'sat']);
const SIDES = Object.entries(SIDE_WORDS).map(([side, { words: list, inside }]) => ({
  side, words: sideWords(list.filter((w) => !TURKISH_ONLY.has(w))), turkish: sideWords(list), inside,
}));

// Closing a position (the request the position dialog writes, in each language) sells what is
// held; a buy or sell word in the same text decides first.
const CLOSE = { words: new RegExp(sideWords(['close', 'schließ\\p{L}*', 'cierra', 'cerrar', 'ferme', 'fermer', 'feche', 'fechar', 'закр\\p{L}*', 'kapat\\p{L}*', 'tutup', 'đóng',
  'أغلق', 'اغلق', 'बंद']).source, 'iu'), inside: ['決済', '平掉', '平仓', '청산'] };
const closes = (text) => CLOSE.words.test(text) || CLOSE.inside.some((w) => text.includes(w));

/** "buy", "sell" or null. */
export function sideOf(text, language) {
  const said = String(text).toLowerCase();
  let best = null;
  for (const { side, words, turkish, inside } of SIDES) {
    const pattern = languageCode(language) === 'tr' ? turkish : words;
    const found = [...said.matchAll(pattern)].map((m) => m[0].length).concat(inside.filter((w) => said.includes(w)).map((w) => w.length));
    const longest = Math.max(0, ...found);
    if (longest > (best?.length ?? 0)) best = { side, length: longest };
  }
  return best?.side ?? (closes(said) ? 'sell' : null);
}

/** The text with every digit and decimal mark in ASCII: Arabic-Indic, Persian, Devanagari and full-width ones. */
export function asciiFigures(text) {
  return String(text)
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x660))
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x6f0))
    .replace(/[\u0966-\u096f]/g, (d) => String(d.charCodeAt(0) - 0x966))
    .replace(/[\uff10-\uff19]/g, (d) => String(d.charCodeAt(0) - 0xff10))
    .replace(/[\u066b\uff0e]/g, '.')
    .replace(/[\u066c\uff0c]/g, ',');
}

/**
 * A number as the user typed it, read in their language: "0,002" is 0.002 in German, "1.500" is
 * 1500 there; in English "1,500" is 1500. A number that starts with "0" and one separator is a
 * fraction in every language, so "0.002" typed in German is still 0.002.
 */
export function readTypedNumber(raw, language) {
  const text = String(raw).trim();
  if (!/^\d[\d.,]*$/.test(text)) return null;
  const decimalComma = ['de', 'es', 'fr', 'pt', 'ru', 'tr', 'id', 'vi'].includes(languageCode(language));
  const seps = text.replace(/\d/g, '');
  let normal;
  if (/^0[.,]\d+$/.test(text)) normal = text.replace(',', '.');
  else if (seps === '') normal = text;
  else {
    let decimal = decimalComma ? ',' : '.';
    // Both marks: the last one is the decimal ("1,234.5" typed in German). One mark once, not
    // before a group of three digits, cannot group thousands ("1.5" in German, "2,5" in English).
    if (seps.includes(',') && seps.includes('.')) decimal = seps.at(-1);
    else if (seps.length === 1 && !/[.,]\d{3}$/.test(text)) decimal = seps;
    const group = decimal === ',' ? '.' : ',';
    normal = text.split(group).join('').replace(decimal, '.');
  }
  const n = Number(normal);
  return Number.isFinite(n) ? n : null;
}

// An amount of money: a sign before or after the figure, or a currency word of any interface
// language after it (whole where words stand apart, found inside where they do not).
const CURRENCY_WORDS = ['usd', 'usdt', 'dollars?', 'euros?', 'dólar(?:es)?', 'dolar', 'долл\\p{L}*', 'бакс\\p{L}*', 'евро',
  'دولار\\p{L}*', 'يورو', 'डॉलर', 'đô(?: la)?'];
const CURRENCY_INSIDE = ['ドル', '美元', '美金', '달러', '유로', 'ユーロ', '欧元'];
const MONEY = new RegExp(`(?:(?:us)?[$€]\\s*(\\d[\\d.,]*))|(?:(\\d[\\d.,]*)\\s*(?:(?:us)?\\$|€|(?:${CURRENCY_WORDS.join('|').replaceAll('\\p{L}*', '[\\p{L}\\p{M}]*')})(?!${WORD_EDGE})|${CURRENCY_INSIDE.join('|')}))`, 'iu');

/** {qty} or {money} the text asks for, or {} when it names neither. */
export function amountOf(text, language) {
  const money = MONEY.exec(text);
  if (money) {
    const value = readTypedNumber(money[1] ?? money[2], language);
    if (value !== null && value > 0) return { money: value };
  }
  const qty = /(\d[\d.,]*\d|\d)(?!\s*[%$€])/u.exec(text.replace(/[.,](?=\s|$)/g, ' '));
  if (qty) {
    const value = readTypedNumber(qty[1], language);
    if (value !== null && value > 0) return { qty: value };
  }
  return {};
}

/** The largest amount of one significant digit worth at most `money` at `price`. */
function smallAmount(money, price) {
  const raw = money / price;
  const step = 10 ** Math.floor(Math.log10(raw));
  return Math.floor(raw / step) * step;
}

const round8 = (v) => Math.round(v * 1e8) / 1e8;

function formatter(texts) {
  const number = (v, max = 8) => v.toLocaleString(texts.locale, { maximumFractionDigits: max });
  const money = (v) => v.toLocaleString(texts.locale, { style: 'currency', currency: 'USD' });
  return { number, money };
}

const INDICATORS = [
  [/\brsi\b/i, 'rsi', 'RSI'],
  [/\bmacd\b/i, 'macd', 'MACD'],
  [/\bbollinger\w*|\bbb\b/i, 'bb', 'Bollinger Bands'],
  [/\bvwap\b/i, 'vwap', 'VWAP'],
  [/\bema\s*(\d+)?/i, 'ema', 'EMA'],
  [/\bsma\s*(\d+)?|\bmoving average|gleitende[nr]? durchschnitt/i, 'sma', 'SMA'],
];
const INDICATOR_WORD = /\b(indicator|indikator\w*|indicador\w*|indicateur\w*)\b/i;
// Chart and drawing words of every interface language; those of scripts without spaces are found inside.
const wordIn = (list, inside = []) => {
  const whole = new RegExp(sideWords(list).source, 'iu');
  return { test: (text) => whole.test(text) || inside.some((w) => String(text).toLowerCase().includes(w)) };
};
const DRAW_WORD = wordIn(['draw', 'zeichne\\p{L}*', 'support', 'resistance', 'unterstützung', 'widerstand', 'trend ?line', 'trendlinie', 'levels?', 'linien?',
  'soporte', 'resistencia', 'suporte', 'resistência', 'résistance', 'поддержк\\p{L}*', 'сопротивлени\\p{L}*', 'destek', 'direnç', 'hỗ trợ', 'kháng cự',
  'دعم', 'مقاومة', 'सपोर्ट', 'रेज़िस्टेंस'], ['サポート', 'レジスタンス', '支撑', '阻力', '지지선', '저항선']);
const CHART_WORD = wordIn(['chart', 'charts', 'diagramm', 'grafik', 'gráfico', 'graphique', 'kurs\\p{L}*', 'график\\p{L}*', 'biểu đồ', 'مخطط', 'الرسم البياني', 'चार्ट'],
  ['チャート', '图表', '圖表', '차트']);
const TIMEFRAME = /\b(1m|5m|15m|30m|1h|4h|1d|1w)\b/i;
// A user asks for Auto Mode and the Sentinel by the names the screens give them, in any of the
// interface's languages: spaces, hyphens and case aside, and an Arabic name without its article.
const DICTIONARIES = new URL('../../frontend/src/core/i18n/', import.meta.url);
const squeeze = (text) => String(text).toLowerCase().replace(/[\s\-‐]+/gu, '');
function namesOf(key, extra) {
  let dictionaries = [];
  try {
    dictionaries = readdirSync(DICTIONARIES).filter((f) => /^[a-z]{2}\.json$/.test(f)).map((f) => JSON.parse(readFileSync(new URL(f, DICTIONARIES), 'utf8')));
  } catch {
    // Without the front end beside it the demo knows the names below only.
  }
  const names = dictionaries.map((d) => d[key]).filter((name) => typeof name === 'string').concat(extra);
  return [...new Set(names.map((name) => squeeze(name).replace(/^ال/u, '')))];
}
const nameTest = (names, also) => ({ test: (text) => also.test(text) || names.some((name) => squeeze(text).includes(name)) });
const AUTO_MODE = nameTest(namesOf('insomnia.auto_mode', ['auto mode']), /\b(insomnia|unattended|while i.?m away|während ich weg bin)\b/i);
const SENTINEL = nameTest(namesOf('app.sentinel', ['sentinel']), /$^/);

// The proposals' texts are the interface language's (autoProposal).
const PROPOSALS = {
  autoMode: {
    goals: { target_return_pct: 1, time_limit_ms: 30 * 60_000, max_iterations: 5 },
    exchange: 'binance',
    probability_of_success: 58,
    risk_limits: { max_loss_usd: 100, max_single_trade_usd: 250 },
  },
  sentinel: {
    exchange: 'binance',
    drawdown_shield_pct: 5,
  },
};

function autoProposal(t) {
  return {
    ...PROPOSALS.autoMode,
    goal_summary: t.autoGoal, trigger: t.autoTrigger, constraints: t.autoConstraints, probability_analysis: t.autoAnalysis,
  };
}

function orderTurn(text, side, language, ctx, t) {
  const { number, money } = formatter(t);
  const base = coinOf(text) ?? 'BTC';
  const price = ctx.price(base);
  if (!(price > 0)) return [{ say: fill(t.noPrice, { base }) }];
  const asked = amountOf(text, language);
  const qty = round8(asked.qty ?? (asked.money ? asked.money / price : smallAmount(200, price)));
  const value = qty * price;
  const limit = ctx.limits.perOrder;
  if (value > limit) return [{ say: fill(t.overLimit, { value: money(value), limit: money(limit) }) }];
  const account = ctx.account ?? {};
  const order = { exchange: account.exchange ?? 'binance', testnet: true, accountId: account.accountId ?? 'demo-paper', symbol: `${base}/USDT`, side, qty, type: 'market' };
  const shown = { qty: number(qty), base, side: side === 'sell' ? t.sell : t.buy, value: money(value), limit: money(limit) };
  return [
    { reason: fill(t.reasonOrder, shown) },
    {
      tool: 'place_order', server: 'broker', arguments: order, effect: 'paper_order', thesis: fill(t.reasonOrder, shown),
      during: [{ request: 'mcpServer/elicitation/request', params: { message: 'Allow the agent to run tool "place_order"?' } }],
    },
    { say: fill(side === 'sell' ? t.sold : t.bought, shown), when: 'done' },
    { say: t.failed, when: 'failed' },
    { say: t.declined, when: 'declined' },
  ];
}

function chartTurn(text, ctx, t) {
  const { money } = formatter(t);
  const base = coinOf(text) ?? 'BTC';
  const symbol = `${base}/USDT`;
  const tf = TIMEFRAME.exec(text)?.[1]?.toLowerCase() ?? '1h';
  const indicators = INDICATORS.filter(([pattern]) => pattern.test(text));
  if (indicators.length > 0 || INDICATOR_WORD.test(text)) {
    const chosen = indicators.length > 0 ? indicators : [INDICATORS[0]];
    const keys = chosen.map(([pattern, key]) => {
      const period = pattern.exec(text)?.[1];
      return period && (key === 'ema' || key === 'sma') ? `${key}${period}` : key;
    });
    const names = chosen.map(([, , name]) => name).join(', ');
    return [
      { reason: fill(t.reasonIndicator, { names, symbol }) },
      { tool: 'set_chart', server: 'app', arguments: { symbol, timeframe: tf, indicators: keys }, result: { applied: true } },
      { say: fill(t.indicator, { names, symbol }) },
    ];
  }
  const price = ctx.price(base);
  if (DRAW_WORD.test(text) && price > 0) {
    const low = Math.round(price * 0.97 * 100) / 100;
    const high = Math.round(price * 1.03 * 100) / 100;
    return [
      { reason: fill(t.reasonDrawing, { symbol }) },
      { tool: 'draw_on_chart', server: 'app', arguments: { symbol, drawings: [{ type: 'support', price: low, text: t.support }, { type: 'resistance', price: high, text: t.resistance }] }, result: { applied: true } },
      { say: fill(t.drawing, { symbol, low: money(low), high: money(high) }) },
    ];
  }
  return [
    { reason: fill(t.reasonChart, { symbol, tf }) },
    { tool: 'set_chart', server: 'app', arguments: { symbol, timeframe: tf }, result: { applied: true } },
    { say: fill(t.chart, { symbol, tf, price: price > 0 ? money(price) : '–' }) },
  ];
}

function checkTurn(ctx, t) {
  const { number, money } = formatter(t);
  const balances = (ctx.account?.balances ?? []).filter((b) => Number(b.total) > 0);
  const result = Object.fromEntries(balances.map((b) => [b.asset, Number(b.total)]));
  const total = balances.reduce((sum, b) => sum + Number(b.usd_value ?? 0), 0);
  const rows = balances.map((b) => `| ${b.asset} | ${number(Number(b.total))} | ${money(Number(b.usd_value ?? 0))} |`);
  return [
    { reason: t.reasonCheck },
    { tool: 'get_balance', server: 'broker', arguments: { exchange: ctx.account?.exchange ?? 'binance' }, result },
    { say: [t.checkTitle, '', t.checkIntro, '', t.checkHead, '|---|---|---|', ...rows, '', fill(t.checkTotal, { total: money(total) }), '', t.checkHint].join('\n'), chunks: 24 },
  ];
}

/** The steps of one turn of the demo agent. */
export function demoAgentTurn(text, language, context) {
  const t = textsFor(language);
  const ctx = context();
  // Digits and decimal marks as the user may type them (Arabic-Indic, full width) read as ASCII.
  const said = asciiFigures(String(text ?? ''));
  // What the product itself sends: a run's check, the Sentinel's arm note, and the answer to a card
  // the user declined.
  if (/^You are operating in AUTO MODE/.test(said)) {
    const equity = (ctx.account?.balances ?? []).reduce((sum, b) => sum + Number(b.usd_value ?? 0), 0);
    return [{ say: `${t.autoCheck}\n<equity_now>${equity.toFixed(2)}</equity_now>\n<wake_in_secs>60</wake_in_secs>\n<run_summary>${t.autoSummary}</run_summary>` }];
  }
  // The arm note is no request: its rules (an "alert level", "close", "trades") are not asked-for
  // drawings or orders. It asks for a snapshot, so the agent looks at the account.
  if (/^\[SYSTEM: .+ has been armed on /.test(said)) return checkTurn(ctx, t);
  if (/^(DECLINED|REJECTED):/.test(said)) return [{ say: t.setAside }];
  if (AUTO_MODE.test(said)) return [{ say: `${t.autoMode}\n<auto_mode_proposal>${JSON.stringify(autoProposal(t))}</auto_mode_proposal>` }];
  if (SENTINEL.test(said)) return [{ say: `${t.sentinel}\n<sentinel_proposal>${JSON.stringify({ ...PROPOSALS.sentinel, scouting_directive: t.directive })}</sentinel_proposal>` }];
  const side = sideOf(said, language);
  if (side) return orderTurn(said, side, language, ctx, t);
  if (CHART_WORD.test(said) || INDICATOR_WORD.test(said) || DRAW_WORD.test(said) || INDICATORS.some(([p]) => p.test(said))) return chartTurn(said, ctx, t);
  return checkTurn(ctx, t);
}
