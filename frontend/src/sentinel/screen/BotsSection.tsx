// The Sentinel's DCA and grid bots: figures, terms, state, grid bar, next step, fills and controls.
import { useMemo, useState, type ReactNode } from 'react';
import { getFmt, useI18n } from '../../core/i18n/store';
import { useSentinelStore } from '../store';
import { botCoin, botFigures, dcaDip, dcaPeriod, gridMarks, gridNext, readBot, readBotHeads, readBots, upTo, type Bot } from './bots';
import { timeMs } from './feed';
import { formatScreenPrice } from './model';
import { PagedList } from './Paged';
import { Section } from './Section';
import { agoLabel, signedMoney, signedPct, tone, type Money } from './sectionText';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function weekdayName(day: number): string {
  // 2023-01-01 was a Sunday.
  return getFmt().date(Date.UTC(2023, 0, 1 + day), { weekday: 'long', timeZone: 'UTC' });
}

function useTerms(bot: Bot, money: Money): string {
  const t = useI18n((s) => s.t);
  if (bot.kind === 'grid') {
    const g = bot.grid;
    if (!g || g === 'unreadable') return t('sentinel_bots.grid_unreadable', 'Its grid settings could not be read.');
    const px = (v: number) => formatScreenPrice(bot.symbol, v);
    return t('sentinel_bots.grid_words', '{low} to {high}, {lines} lines, {money} a line', {
      low: px(g.lower), high: px(g.upper), lines: g.lines, money: money(g.perLine ?? 0),
    });
  }
  const p = dcaPeriod(bot);
  const parts: string[] = [];
  if (p) {
    let when = '';
    if (p.unit === 'hour') when = p.n === 1 ? t('sentinel_bots.every_hour', 'every hour') : t('sentinel_bots.every_hours', 'every {n} hours', { n: p.n });
    else if (p.unit === 'day') when = p.n === 1 ? t('sentinel_bots.every_day', 'every day') : t('sentinel_bots.every_days', 'every {n} days', { n: p.n });
    else if (p.unit === 'week') when = p.n === 1 ? t('sentinel_bots.every_weekday', 'every {day}', { day: weekdayName(p.weekday) }) : t('sentinel_bots.every_weeks', 'every {n} weeks on {day}', { n: p.n, day: weekdayName(p.weekday) });
    else when = p.n === 1 ? t('sentinel_bots.every_month', 'every month') : t('sentinel_bots.every_months', 'every {n} months', { n: p.n });
    if (p.unit !== 'hour' && p.at) when += ` ${t('sentinel_bots.at_time', 'at {time}', { time: p.at })}`;
    parts.push(when);
  }
  const dip = dcaDip(bot);
  if (dip !== null) parts.push(t('sentinel_bots.on_dips', 'on dips of {pct}%', { pct: upTo(dip, 2) }));
  const amount = bot.dca?.amount ?? 0;
  return t('sentinel_bots.dca_words', '{money} {when}', { money: money(amount), when: parts.join(', ') });
}

function reasonText(t: ReturnType<typeof useI18n.getState>['t'], reason: unknown): string | null {
  switch (reason) {
    case 'user': return t('sentinel_bots.reason_user', 'You stopped it.');
    case 'kill': return t('sentinel_bots.reason_kill', 'The kill switch is on for this account.');
    case 'limit': return t('sentinel_bots.reason_limit', "The account's risk limits said no.");
    case 'balance': return t('sentinel_bots.reason_balance', 'Not enough money in the account for the next order.');
    case 'error': return t('sentinel_bots.reason_error', 'The exchange refused its orders.');
    case 'done': return t('sentinel_bots.reason_done', 'It reached the buys or the budget you set.');
    case 'floor': return t('sentinel_bots.reason_floor', 'The price fell under its stop, so it sold and stopped.');
    case 'small': return t('sentinel_bots.reason_small', "Each order is smaller than this market's smallest order.");
    default: return null;
  }
}

function GridBar({ bot, price }: { bot: Bot; price: number | null }) {
  // At most a hundred marks: a grid of thousands of lines would not fit the bar, and would cost a
  // node per line on every redraw.
  const marks = useMemo(() => gridMarks(bot.grid, bot.cells), [bot.grid, bot.cells]);
  if (marks.length < 2) return null;
  const lo = marks[0]!.price;
  const hi = marks.at(-1)!.price;
  const at = (v: number) => `${Math.min(100, Math.max(0, ((v - lo) / (hi - lo || 1)) * 100))}%`;
  const px = (v: number) => formatScreenPrice(bot.symbol, v);
  return (
    <div className="mt-2" data-testid="grid-bar">
      <div className="relative h-3 rounded bg-bg-3">
        {marks.map((m, i) => (
          <div key={i} data-testid="grid-mark" className={`absolute -inset-y-0.5 w-1 -translate-x-1/2 rounded ${m.held ? 'bg-teal-400' : 'bg-fg-3/50'}`} style={{ left: at(m.price) }} />
        ))}
        {price !== null && <div className="absolute top-1/2 h-2.5 w-2.5 -translate-x-1/2 -translate-y-1/2 rounded-full bg-accent" style={{ left: at(price) }} />}
      </div>
      <div className="mt-1 flex justify-between font-mono text-[10px] text-fg-3">
        <span>{px(lo)}</span>
        {price !== null && <span className="text-fg-1">{px(price)}</span>}
        <span>{px(hi)}</span>
      </div>
    </div>
  );
}

function nextStep(t: ReturnType<typeof useI18n.getState>['t'], bot: Bot, price: number | null, now: number): string {
  if (bot.status !== 'running') return t('sentinel_bots.next_none', 'No orders until it is resumed.');
  const px = (v: number) => formatScreenPrice(bot.symbol, v);
  const parts: string[] = [];
  if (bot.kind === 'grid') {
    const { buy, sell } = gridNext(bot, price);
    if (buy !== null) parts.push(t('sentinel_bots.grid_next_buy', 'Buys next at {price}', { price: px(buy) }));
    if (sell !== null) parts.push(t('sentinel_bots.grid_next_sell', 'sells next at {price}', { price: px(sell) }));
    if (parts.length === 0) parts.push(t('sentinel_bots.grid_waiting', 'Waiting for the price to come back into the range.'));
    return parts.join(' · ');
  }
  const next = timeMs(bot.nextAt);
  if (dcaPeriod(bot) && next !== null) {
    const left = Math.max(0, next - now);
    if (left < 86_400_000) {
      parts.push(t('sentinel_bots.next_buy_in', 'Next buy in {time}', { time: getFmt().duration(left) }));
    } else {
      parts.push(t('sentinel_bots.next_buy_on', 'Next buy {when}', { when: getFmt().dateTime(next, { weekday: 'short', hour: '2-digit', minute: '2-digit' }) }));
    }
  }
  const dip = dcaDip(bot);
  const ref = num(bot.ref);
  if (dip !== null && ref !== null) parts.push(t('sentinel_bots.next_buy_at', 'Next buy at {price} or lower', { price: px(ref * (1 - dip / 100)) }));
  return parts.join(' · ');
}

function Controls({ bot, exchange }: { bot: Bot; exchange: string }) {
  const t = useI18n((s) => s.t);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [failed, setFailed] = useState(false);
  if (bot.status === 'stopped') return null;
  const run = async (action: string, sell?: boolean) => {
    setBusy(true);
    setFailed(false);
    const ok = await useSentinelStore.getState().controlBot(exchange, bot.id, action, sell);
    setBusy(false);
    if (ok) setAsking(false);
    else setFailed(true);
  };
  const holdsCoins = bot.kind === 'grid' && ((bot.held ?? 0) > 0 || bot.cells.includes(true));
  const button = 'rounded border border-line px-2 py-0.5 text-xs text-fg-1 hover:bg-bg-3 disabled:opacity-50';
  return (
    <div className="mt-2 flex flex-wrap items-center gap-2">
      {bot.status === 'running'
        ? <button type="button" disabled={busy} className={button} onClick={() => void run('pause')}>{t('sentinel_bots.pause', 'Pause')}</button>
        : <button type="button" disabled={busy} className={button} onClick={() => void run('resume')}>{t('sentinel_bots.resume', 'Resume')}</button>}
      {!asking && <button type="button" disabled={busy} className={button} onClick={() => setAsking(true)}>{t('sentinel_bots.stop', 'Stop')}</button>}
      {asking && (
        <span className="flex flex-wrap items-center gap-2 rounded-lg border border-line bg-bg-1 px-2 py-1" role="group" data-testid="bot-stop-question">
          <span className="text-xs text-fg-2">{t('sentinel_bots.stop_ask', 'Stop it? What it bought stays in the account.')}</span>
          {holdsCoins ? (
            <>
              <button type="button" disabled={busy} className={button} onClick={() => void run('stop')}>{t('sentinel_bots.stop_keep', 'Stop, keep coins')}</button>
              <button type="button" disabled={busy} className={`${button} text-neg`} onClick={() => void run('stop', true)}>{t('sentinel_bots.stop_sell', 'Stop and sell')}</button>
            </>
          ) : (
            <button type="button" disabled={busy} className={`${button} text-neg`} onClick={() => void run('stop')}>{t('sentinel.req_stop', 'Stop it')}</button>
          )}
          <button type="button" disabled={busy} className={button} onClick={() => setAsking(false)}>{t('app.no', 'No')}</button>
        </span>
      )}
      {failed && <span role="alert" className="text-xs text-neg">{t('sentinel.req_failed', 'That did not go through. Try again.')}</span>}
    </div>
  );
}

function BotCard({ bot, price: live, money, exchange, now }: { bot: Bot; price: number | null; money: Money; exchange: string; now: number }) {
  const t = useI18n((s) => s.t);
  const f = botFigures(bot, live);
  const terms = useTerms(bot, money);
  const reason = bot.status !== 'running' ? reasonText(t, bot.reason) : null;
  const state = bot.status === 'running' ? t('sentinel_bots.running', 'Running')
    : bot.status === 'paused' ? t('sentinel_bots.paused', 'Paused') : t('sentinel_bots.stopped', 'Finished');
  const warn = bot.status === 'paused' && bot.reason !== 'user';
  const fills = [...bot.fills].sort((a, b) => (timeMs(b.at) ?? 0) - (timeMs(a.at) ?? 0)).slice(0, 3);
  const px = (v: unknown) => formatScreenPrice(bot.symbol, num(v) ?? 0);
  const realized = num(bot.realized) ?? 0;
  return (
    <li className={`rounded-lg border border-line bg-bg-1 p-3 text-xs ${bot.status === 'stopped' ? 'opacity-70' : ''}`} data-testid="sentinel-bot" data-bot={bot.id} data-status={bot.status}>
      <div className="flex flex-wrap items-baseline gap-2">
        <span className="rounded bg-bg-3 px-1.5 text-[10px] font-semibold text-fg-2">{bot.kind === 'grid' ? t('sentinel_bots.grid', 'Grid') : t('sentinel_bots.dca', 'DCA')}</span>
        <span className="text-sm font-semibold text-fg-1">{botCoin(bot.symbol)}</span>
        <span className="text-fg-2">{terms}</span>
        <div className="flex-1" />
        <span className={warn ? 'text-warn' : bot.status === 'running' ? 'text-pos' : 'text-fg-3'} title={typeof bot.reasonDetail === 'string' ? bot.reasonDetail : undefined} data-testid="bot-state">
          {state}{reason ? `. ${reason}` : ''}
        </span>
      </div>
      <dl className="mt-2 grid grid-cols-3 gap-2">
        <div><dt className="text-fg-3">{t('sentinel_bots.money_in', 'Money in')}</dt><dd className="font-mono text-fg-1">{money(f.moneyIn)}</dd></div>
        <div><dt className="text-fg-3">{t('sentinel_bots.worth', 'Worth now')}</dt><dd className="font-mono text-fg-1">{money(f.worth)}</dd></div>
        <div>
          <dt className="text-fg-3">{t('sentinel_bots.profit', 'Profit')}</dt>
          <dd className={`font-mono ${tone(f.profit)}`}>{signedMoney(money, f.profit)}{f.profitPct !== null && <>{' '}<span>{signedPct(f.profitPct)}</span></>}</dd>
        </div>
      </dl>
      {bot.kind === 'grid' && <GridBar bot={bot} price={f.price} />}
      <p className="mt-2 text-fg-2" data-testid="bot-next">{nextStep(t, bot, f.price, now)}</p>
      {fills.length > 0 && (
        <ul className="mt-1 space-y-0.5 text-fg-2">
          {fills.map((fill, i) => {
            const pnl = num(fill.pnl);
            return (
              <li key={i} className="flex gap-2">
                <span>{fill.side === 'sell' ? t('sentinel_bots.sold', 'Sold at {price}', { price: px(fill.price) }) : t('sentinel_bots.bought', 'Bought {money} at {price}', { money: money(num(fill.money) ?? 0), price: px(fill.price) })}</span>
                {pnl !== null && <span className={tone(pnl)}>{signedMoney(money, pnl)}</span>}
                <span className="text-fg-3">{timeMs(fill.at) !== null ? agoLabel(timeMs(fill.at)!, now) : ''}</span>
              </li>
            );
          })}
        </ul>
      )}
      <p className="mt-1 text-fg-3">
        {t('sentinel_bots.counts', '{buys} buys, {sells} sells', { buys: num(bot.buys) ?? 0, sells: num(bot.sells) ?? 0 })}
        {bot.kind === 'grid' && realized !== 0 && <> · {t('sentinel_bots.taken', 'Profit taken {money}', { money: signedMoney(money, realized) })}</>}
      </p>
      <Controls bot={bot} exchange={exchange} />
    </li>
  );
}

/** One bot read whole, once per record rather than on every redraw. */
function BotRow({ raw, priceOf, ...rest }: { raw: unknown; money: Money; exchange: string; now: number; priceOf(symbol: string): number | null }) {
  const bot = useMemo(() => readBot(raw), [raw]);
  return bot && <BotCard bot={bot} price={priceOf(bot.symbol)} {...rest} />;
}

export function BotsSection({ bots, watch, money, exchange, now, priceOf }: {
  bots: unknown; watch: boolean; money: Money; exchange: string; now: number; priceOf(symbol: string): number | null;
}): ReactNode {
  const t = useI18n((s) => s.t);
  // The record changes with a status answer; the screen redraws every second in between.
  const heads = useMemo(() => readBotHeads(bots), [bots]);
  const { bots: listed, unreadable } = readBots(bots, now, heads);
  if (listed.length === 0 && unreadable === 0) return null;
  return (
    <Section title={t('sentinel_bots.title', 'DCA and grid')} testId="sentinel-bots">
      {watch && <p className="mb-2 text-xs text-warn">{t('sentinel_bots.watch_note', 'Watch and tell me is on: these place no orders until you switch to Trade for me.')}</p>}
      {unreadable > 0 && <p className="mb-2 text-xs text-warn" data-testid="sentinel-bots-unreadable">{t('sentinel_bots.unreadable', 'Some bots could not be read ({n}).', { n: unreadable })}</p>}
      <PagedList
        items={listed}
        className="space-y-2"
        render={(b) => <BotRow key={b.id} raw={b.raw} priceOf={priceOf} money={money} exchange={exchange} now={now} />}
      />
    </Section>
  );
}
