// The demo's agent, played by the fake backend: it reads what the user asked (side, quantity and
// market of an order; a chart, an indicator or a drawing; a proposal) from the message in the
// interface language the turn names, and answers in that language with the tool calls the
// workstation understands, at the account's current balances and the demo's prices.
//
//   demoAgentTurn(text, language, context) -> the turn's steps (agentProtocol.mjs)
//   context(): {account: the paper account record (balances, accountId ...), price(base): the
//              market price of base in USDT or null, limits: {perOrder, exposure} in USD}

// German and English are written out; every other language is answered in English.
const TEXTS = {
  en: {
    locale: 'en-US',
    buy: 'buy', sell: 'sell',
    reasonOrder: 'A market {side} of {qty} {base} on the paper account, about {value}, inside its per-order limit of {limit}.',
    bought: 'Bought **{qty} {base}** at the market on your paper account. The trade is in your history and the {base} in your balances.',
    sold: 'Sold **{qty} {base}** at the market on your paper account. The trade is in your history and the cash in your balances.',
    failed: 'The paper account refused the order; the reason is on the call above. Nothing was traded.',
    declined: 'You declined the order, so nothing was traded.',
    overLimit: 'That order would be about {value}, over this account\'s per-order limit of {limit}. Ask for a smaller amount, or raise the limit under Settings, Risk & Safety.',
    noPrice: 'The demo has no price for {base}, so I cannot size an order in it. Try BTC, ETH or SOL.',
    reasonChart: 'Opening the {symbol} chart on the {tf} timeframe.',
    chart: 'The {symbol} chart is open on the {tf} timeframe. The last price is {price}.',
    reasonIndicator: 'Adding {names} to the {symbol} chart.',
    indicator: '{names} is on the {symbol} chart now.',
    reasonDrawing: 'Marking support and resistance on {symbol}.',
    drawing: 'I drew support at {low} and resistance at {high} on the {symbol} chart.',
    reasonCheck: 'Checking the paper balance before answering.',
    checkTitle: '## Paper account check',
    checkIntro: 'Your **paper** account holds:',
    checkHead: '| Asset | Holding | Value |',
    checkTotal: 'Total: **{total}**.',
    checkHint: 'Ask me to show a chart, add an indicator, draw levels, or buy or sell a little on paper.',
    autoMode: 'Here is an Auto Mode run for your paper account. Review it before it starts.',
    sentinel: 'Here is a Sentinel for your paper account. Check the drawdown shield, then turn it on.',
    directive: 'Scan the top coins on the paper account for steady risers on volume; one small position at a time inside the account\'s limits.',
    setAside: 'Understood, I have set that aside. What would you like to do instead?',
  },
  de: {
    locale: 'de-DE',
    buy: 'Kauf', sell: 'Verkauf',
    reasonOrder: 'Ein Markt-{side} von {qty} {base} auf dem Papierkonto, etwa {value}, innerhalb des Limits je Order von {limit}.',
    bought: '**{qty} {base}** zum Marktpreis auf deinem Papierkonto gekauft. Der Trade steht in deinem Verlauf, die {base} in deinen Beständen.',
    sold: '**{qty} {base}** zum Marktpreis auf deinem Papierkonto verkauft. Der Trade steht in deinem Verlauf, das Geld in deinen Beständen.',
    failed: 'Das Papierkonto hat die Order abgelehnt; der Grund steht beim Aufruf oben. Es wurde nichts gehandelt.',
    declined: 'Du hast die Order abgelehnt, also wurde nichts gehandelt.',
    overLimit: 'Diese Order wäre etwa {value} groß, über dem Limit je Order dieses Kontos von {limit}. Bitte um einen kleineren Betrag oder erhöhe das Limit unter Einstellungen, Risiko & Sicherheit.',
    noPrice: 'Die Demo hat keinen Preis für {base}, daher kann ich keine Order darin bemessen. Versuche BTC, ETH oder SOL.',
    reasonChart: 'Ich öffne den {symbol}-Chart im Zeitrahmen {tf}.',
    chart: 'Der {symbol}-Chart ist im Zeitrahmen {tf} offen. Der letzte Preis ist {price}.',
    reasonIndicator: 'Ich füge {names} zum {symbol}-Chart hinzu.',
    indicator: '{names} ist jetzt auf dem {symbol}-Chart.',
    reasonDrawing: 'Ich markiere Unterstützung und Widerstand auf {symbol}.',
    drawing: 'Ich habe Unterstützung bei {low} und Widerstand bei {high} in den {symbol}-Chart gezeichnet.',
    reasonCheck: 'Ich prüfe den Papierkontostand, bevor ich antworte.',
    checkTitle: '## Papierkonto im Überblick',
    checkIntro: 'Dein **Papierkonto** hält:',
    checkHead: '| Wert | Bestand | Gegenwert |',
    checkTotal: 'Gesamt: **{total}**.',
    checkHint: 'Bitte mich, einen Chart zu zeigen, einen Indikator hinzuzufügen, Linien zu zeichnen oder ein wenig auf Papier zu kaufen oder zu verkaufen.',
    autoMode: 'Hier ist ein Auto-Mode-Lauf für dein Papierkonto. Prüfe ihn, bevor er startet.',
    sentinel: 'Hier ist ein Sentinel für dein Papierkonto. Prüfe den Drawdown-Schutz und schalte ihn dann ein.',
    directive: 'Durchsuche die wichtigsten Coins auf dem Papierkonto nach stetigen Aufsteigern mit Volumen; immer nur eine kleine Position, innerhalb der Limits des Kontos.',
    setAside: 'Verstanden, das habe ich verworfen. Was möchtest du stattdessen tun?',
  },
};

const textsFor = (language) => TEXTS[String(language ?? '').toLowerCase().split(/[-_]/)[0]] ?? TEXTS.en;

function fill(template, values) {
  return template.replace(/\{(\w+)\}/g, (_, name) => String(values[name] ?? ''));
}

// The coins the demo's markets price, with the names people call them by.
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

const words = (text) => String(text).toLowerCase().split(/[^\p{L}\p{N}.,$€]+/u).filter(Boolean);

/** The coin the text names, or null. */
export function coinOf(text) {
  const said = words(text).map((w) => w.replace(/[.,]+$/, ''));
  for (const [coin, names] of Object.entries(COINS)) {
    if (said.some((w) => names.includes(w) || w === `${coin.toLowerCase()}usdt` || w === `${coin.toLowerCase()}/usdt`)) return coin;
  }
  const pair = /\b([a-z]{2,5})\/?usdt\b/i.exec(text);
  return pair ? pair[1].toUpperCase() : null;
}

// Sell words are tried first: "verkaufen" holds "kaufen".
const SELL = /\b(sell|short|verkauf\w*|vend\w*|vendre|продай\w*|продать)\b/iu;
const BUY = /\b(buy|purchase|long|kauf\w*|compr\w*|achet\w*|achète|acheter|купи\w*|купить)\b/iu;

/** "buy", "sell" or null. */
export function sideOf(text) {
  if (SELL.test(text)) return 'sell';
  if (BUY.test(text)) return 'buy';
  return null;
}

/**
 * A number as the user typed it, read in their language: "0,002" is 0.002 in German, "1.500" is
 * 1500 there; in English "1,500" is 1500. A number that starts with "0" and one separator is a
 * fraction in every language, so "0.002" typed in German is still 0.002.
 */
export function readTypedNumber(raw, language) {
  const text = String(raw).trim();
  if (!/^\d[\d.,]*$/.test(text)) return null;
  const decimalComma = ['de', 'es', 'fr', 'pt', 'ru', 'tr', 'id', 'vi'].includes(String(language ?? '').toLowerCase().split(/[-_]/)[0]);
  const seps = text.replace(/\d/g, '');
  let normal;
  if (/^0[.,]\d+$/.test(text)) normal = text.replace(',', '.');
  else if (seps === '') normal = text;
  else {
    const decimal = decimalComma ? ',' : '.';
    const group = decimalComma ? '.' : ',';
    normal = text.split(group).join('').replace(decimal, '.');
  }
  const n = Number(normal);
  return Number.isFinite(n) ? n : null;
}

/** {qty} or {money} the text asks for, or {} when it names neither. */
export function amountOf(text, language) {
  const money = /(?:[$€]\s*(\d[\d.,]*))|(?:(\d[\d.,]*)\s*(?:\$|€|usd\b|usdt\b|dollars?\b|euros?\b))/iu.exec(text);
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
const DRAW_WORD = /\b(draw|zeichne\w*|support|resistance|unterstützung|widerstand|trend ?line|trendlinie|levels?|linien?)\b/iu;
const CHART_WORD = /\b(chart|charts|diagramm|grafik|gráfico|graphique|kurs\w*)\b/iu;
const TIMEFRAME = /\b(1m|5m|15m|30m|1h|4h|1d|1w)\b/i;
const AUTO_MODE = /\b(auto ?mode|insomnia|unattended|while i.?m away|während ich weg bin)\b/i;
const SENTINEL = /\bsentinel\b/i;

const PROPOSALS = {
  autoMode: {
    goal_summary: 'Watch BTC on the paper account and take small scalps, aiming for +1% within 30 minutes',
    goals: { target_return_pct: 1, time_limit_ms: 30 * 60_000, max_iterations: 5 },
    exchange: 'binance',
    trigger: 'BTC/USDT pulls back to its 20-period average on the 5m chart',
    constraints: 'Paper account only. At most one open position. Stop loss 0.5% under entry.',
    probability_of_success: 58,
    probability_analysis: 'BTC is ranging; a 1% gain in half an hour needs two or three clean scalps.',
    risk_limits: { max_loss_usd: 100, max_single_trade_usd: 250 },
  },
  sentinel: {
    exchange: 'binance',
    drawdown_shield_pct: 5,
  },
};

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
      tool: 'place_order', server: 'broker', arguments: order, effect: 'paper_order',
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
      { tool: 'draw_on_chart', server: 'app', arguments: { symbol, drawings: [{ type: 'support', price: low, text: 'Support' }, { type: 'resistance', price: high, text: 'Resistance' }] }, result: { applied: true } },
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
  const said = String(text ?? '');
  // What the product itself sends: a run's check, the Sentinel's arm note, and the answer to a card
  // the user declined.
  if (/^You are operating in AUTO MODE/.test(said)) {
    const equity = (ctx.account?.balances ?? []).reduce((sum, b) => sum + Number(b.usd_value ?? 0), 0);
    return [{ say: `Checked balance, positions and the kill switch. BTC is still ranging, so I am holding this check.\n<equity_now>${equity.toFixed(2)}</equity_now>\n<wake_in_secs>60</wake_in_secs>\n<run_summary>Watching BTC/USDT for a pullback entry; no trades yet.</run_summary>` }];
  }
  // The arm note is no request: its rules (an "alert level", "close", "trades") are not asked-for
  // drawings or orders. It asks for a snapshot, so the agent looks at the account.
  if (/^\[SYSTEM: .+ has been armed on /.test(said)) return checkTurn(ctx, t);
  if (/^(DECLINED|REJECTED):/.test(said)) return [{ say: t.setAside }];
  if (AUTO_MODE.test(said)) return [{ say: `${t.autoMode}\n<auto_mode_proposal>${JSON.stringify(PROPOSALS.autoMode)}</auto_mode_proposal>` }];
  if (SENTINEL.test(said)) return [{ say: `${t.sentinel}\n<sentinel_proposal>${JSON.stringify({ ...PROPOSALS.sentinel, scouting_directive: t.directive })}</sentinel_proposal>` }];
  const side = sideOf(said);
  if (side) return orderTurn(said, side, language, ctx, t);
  if (CHART_WORD.test(said) || INDICATOR_WORD.test(said) || DRAW_WORD.test(said) || INDICATORS.some(([p]) => p.test(said))) return chartTurn(said, ctx, t);
  return checkTurn(ctx, t);
}
