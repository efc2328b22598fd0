// Every figure shown goes through core/format in the user's language. This reads the sources: a
// figure written with toFixed or toPrecision, with toLocaleString in no language or a fixed one, or
// with a unit letter of its own ("37s", "1.2K") outside core/format is one a German or Japanese user
// reads in the US form; so is one a screen writes as JSON ("0.25" in a tip). What such code writes that is never shown (a path of a drawing, a style, a
// text for the agent) is listed below with the reason.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '../src');

/** [rule, pattern, the files it reads (all when none)]. */
const RULES: ReadonlyArray<readonly [string, RegExp, RegExp?]> = [
  ['toFixed/toPrecision', /\.(?:toFixed|toPrecision)\(/],
  ['toLocaleString without the user language', /\.toLocale(?:String|DateString|TimeString)\(\s*(?:\)|['"`]|[^)]*\?\?\s*['"`])/],
  ['a fixed en-US', /['"`]en-US['"`]/],
  ['a unit letter of its own', /\$\{[^}]*\}(?:ms|s|m|h|d|w|KB|MB|K|M|B|k)(?=[`\s'",)])/],
  ['JSON on a screen', /JSON\.stringify\(/, /\.tsx$/],
];

/** [file, a piece of the line, why it is no figure for the user]. */
const NOT_SHOWN: ReadonlyArray<readonly [string, string, string]> = [
  // Geometry and styles
  ['markets/cards/BacktestCard.tsx', "x(t).toFixed(1)},${y(v)", 'an SVG path'],
  ['markets/cards/BacktestCard.tsx', 'L${x(t).toFixed(1)},${dy(v)', 'an SVG path'],
  ['markets/cards/LiveChartCard.tsx', '* 560).toFixed(1)', 'an SVG path'],
  ['shell/dashboard/Figures.tsx', '${x.toFixed(2)},${y.toFixed(2)}', 'an SVG path'],
  ['shell/dashboard/Figures.tsx', 'pts[pts.length - 1]![0].toFixed(2)', 'an SVG path'],
  ['shell/dashboard/Figures.tsx', 'cx={lx.toFixed(2)}', 'an SVG coordinate'],
  ['shell/language/LanguageFlag.tsx', 'Math.cos(angle)).toFixed(1)', 'an SVG polygon'],
  ['core/window/SplitPane.tsx', '* 100).toFixed(4)}fr', 'a grid track size'],
  ['markets/journal/JournalReportView.tsx', 'tint.toFixed(3)', 'a colour'],
  // JSON kept or compared, or shown as the raw request
  ['markets/cards/MarketCards.tsx', 'raw={item?.result ?? JSON.stringify(data.data)}', 'the raw result the card copies'],
  ['markets/screener/ScreenerView.tsx', 'return JSON.stringify(a) === JSON.stringify(b)', 'a comparison'],
  ['core/window/SplitPane.tsx', 'JSON.stringify(sizes)', 'stored sizes'],
  ['chat/ApprovalCard.tsx', 'JSON.stringify(request.params, null, 2)', "the tool's request as it is sent, shown raw under its summary"],
  ['markets/screener/rules.ts', 'Math.min(Math.abs(changePct) / 5, 1)).toFixed(2)', 'a colour'],
  ['shell/dashboard/AccountDashboard.tsx', 'return `${pct.toFixed(1)}%`', "a bar's CSS width"],
  ['sentinel/screen/Gauge.tsx', 'data-gauge={filled.toFixed(2)}', 'a data attribute for tests'],
  ['sentinel/screen/LevelLine.tsx', 'data-fill={level.fill.toFixed(2)}', 'a data attribute for tests'],
  ['charts/stage/MarketStageView.tsx', '${AUTO_CLOSE_MS}ms linear', 'a CSS animation'],
  ['chat/ChatView.tsx', '${i * 180}ms infinite', 'a CSS animation'],
  ['chat/ComposerSnow.tsx', '${f.duration}s linear ${f.delay}s', 'a CSS animation'],
  ['shell/gate/Gate.tsx', 'animationDelay: `${delay}s`', 'a CSS animation'],
  ['shell/signin/SignInScreen.tsx', 'animationDelay: `${delayMs}ms`', 'a CSS animation'],
  // Rounding before the figure is formatted
  ['charts/pane/data.ts', 'Number(x.toFixed(d)) - x', 'counts the decimals a price needs'],
  ['chat/cards/marketFormat.ts', 'Number(v.toFixed(d)) - v', 'counts the decimals a price needs'],
  ['markets/panel/sources.ts', 'getFmt().number(Number(qty.toFixed(decimals))', 'rounds before core/format writes it'],
  ['sentinel/screen/model.ts', 'fmt.number(price === 0 ? 0 : Number(price.toPrecision(4))', 'rounds before core/format writes it'],
  // Machine texts: read by the agent or by a parser, in English whatever the language shown
  ['automode/engine.ts', 'target return +${g.target_return_pct.toFixed(2)}% reached', 'the stored end reason, shown through endReasonText'],
  ['automode/engine.ts', 'return>=${g.target_return_pct.toFixed(1)}%', 'the stored goal text'],
  ['automode/engine.ts', '${pct.toFixed(2)}%)\\n', "the agent's check text"],
  ['automode/format.ts', '(Number.isFinite(amount) ? amount : 0).toFixed(2)', 'money as the agent reads it'],
  ['automode/format.ts', 'return `${Math.round(s)}s`', "durations in the agent's check text and stored goals"],
  ['automode/format.ts', 'return `${Math.round(s / 60)}m`', "durations in the agent's check text and stored goals"],
  ['automode/format.ts', 'return m === 0 ? `${h}h` : `${h}h ${m}m`', "durations in the agent's check text and stored goals"],
  ['automode/format.ts', 'return h === 0 ? `${d}d` : `${d}d ${h}h`', "durations in the agent's check text and stored goals"],
  ['automode/format.ts', 'if (s < 60) return `${s}s`', 'formatElapsed: shown nowhere'],
  ['automode/format.ts', 'return `${Math.floor(s / 60)}m ${two(s % 60)}s`', 'formatElapsed: shown nowhere'],
  ['automode/format.ts', 'return `${Math.floor(s / 3600)}h ${two(', 'formatElapsed: shown nowhere'],
  ['automode/ProposalCard.tsx', '/ 60_000)}m` :', 'the time field in the form parseDuration reads'],
  ['chat/goalText.ts', 'return `${number}h`', 'normalised for parseDuration'],
  ['charts/indicators/readings.ts', 'if (size >= 1000) return value.toFixed(2)', "indicator readings for the agent's context"],
  ['charts/indicators/readings.ts', 'if (size >= 1) return value.toFixed(4)', "indicator readings for the agent's context"],
  ['charts/indicators/readings.ts', 'String(Number(value.toPrecision(5)))', "indicator readings for the agent's context"],
  ['charts/indicators/readings.ts', '(lastVolume / mean).toFixed(2)}x', "indicator readings for the agent's context"],
  ['charts/indicators/readings.ts', "v === null ? '?' : v.toFixed(1)", "indicator readings for the agent's context"],
  ['charts/replay/context.ts', 'tradeReturn(t, now.close).toFixed(2)', "the replay's context for the agent"],
  ['charts/replay/context.ts', 'pnl.totalPct.toFixed(2)', "the replay's context for the agent"],
  ['agent/sessionContext.ts', "formatFigure(value, 'en-US')", "amounts in the agent's context"],
  // The language list names each language's own locale
  ['core/i18n/languages.ts', "'en-US'),", "English's own locale"],
  ['core/i18n/store.ts', "return 'en-US';", "English's own locale"],
];

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) ? [path] : [];
  });
}

interface Hit { file: string; line: number; rule: string; text: string }

function scan(): Hit[] {
  const hits: Hit[] = [];
  for (const path of sources(SRC)) {
    const file = relative(SRC, path).split('\\').join('/');
    if (file.startsWith('core/format/')) continue;
    readFileSync(path, 'utf8').split('\n').forEach((text, i) => {
      if (/^\s*(?:\/\/|\*|\/\*)/.test(text)) return;
      for (const [rule, pattern, files] of RULES) if ((!files || files.test(file)) && pattern.test(text)) hits.push({ file, line: i + 1, rule, text: text.trim() });
    });
  }
  return hits;
}

describe('figures written for display outside core/format', () => {
  const hits = scan();
  const allowed = (hit: Hit) => NOT_SHOWN.some(([file, piece]) => file === hit.file && hit.text.includes(piece));

  it('finds none', () => {
    const shown = hits.filter((hit) => !allowed(hit)).map((h) => `${h.file}:${h.line} (${h.rule}): ${h.text}`);
    expect(shown).toEqual([]);
  });

  it('lists no place that is gone', () => {
    const stale = NOT_SHOWN.filter(([file, piece]) => !hits.some((hit) => hit.file === file && hit.text.includes(piece)));
    expect(stale).toEqual([]);
  });

  // The scan itself: each rule catches the form it is for, and leaves formatted figures alone.
  it.each([
    ['`${n.toFixed(2)}%`', true],
    ['String(Number(v.toPrecision(3)))', true],
    ['new Date(at).toLocaleString()', true],
    ["v.toLocaleString(locale ?? 'en-US', {})", true],
    ['return `${Math.floor(s / 60)}m ${s % 60}s`;', true],
    ['`${(x / 1e6)}M`', true],
    ['getFmt().percent(n, 2, true)', false],
    ['v.toLocaleString(currentLocale())', false],
    ['`${count} ${t("trades")}`', false],
    ['title={`${JSON.stringify(x.from)} → ${JSON.stringify(x.to)}`}', true],
  ])('%s is caught: %s', (line, caught) => {
    expect(RULES.some(([, pattern]) => pattern.test(line))).toBe(caught);
  });
});
