// What a share picture and its caption say: prices, sides, durations, the risk line, captions and
// the file name.
import { currencySymbol, formatMoney, quoteCurrencyOf } from '../../core/format/money';
import { getFmt, translate } from '../../core/i18n/store';
import type { OrderShare, TradeShare } from '../../agent/toolResults';

export const SHARE_URL = 'https://orbeline.app/';
/** The link without its scheme and trailing slash, as the picture shows it. */
export const SHARE_URL_SHOWN = SHARE_URL.replace(/^https?:\/\//, '').replace(/\/$/, '');

/** "-" unless above 0; 2 decimals from 1000, 2 to 4 from 1, else 4 significant digits; with the currency's sign. */
export function sharePrice(value: number | null | undefined, symbol: string, currency = 'USD'): string {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return '-';
  let text: string;
  const fmt = getFmt();
  if (value >= 1000) text = fmt.number(value, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  else if (value >= 1) text = fmt.number(value, { minimumFractionDigits: 2, maximumFractionDigits: 4 });
  else text = fmt.number(value, { maximumSignificantDigits: 4 });
  const sign = currencySymbol(quoteCurrencyOf(symbol) ?? currency);
  return /^[A-Za-z]+$/.test(sign) ? `${sign} ${text}` : `${sign}${text}`;
}

export function sideText(share: { side: string; short?: boolean }): string {
  if (share.side === 'buy') return translate('share.side_buy', 'Buy');
  return share.short ? translate('share.side_short', 'Sell (short)') : translate('share.side_sell', 'Sell');
}

export function modeTag(paper: boolean): string {
  return (paper ? translate('share.tag_paper', 'Paper (demo)') : translate('share.tag_live', 'Live')).toUpperCase();
}

export function durationText(ms: number): string {
  const s = ms / 1000;
  if (s < 60) return translate('share.dur_s', '{s}s', { s: Math.round(s) });
  if (s < 3600) return translate('share.dur_m', '{m}m', { m: Math.floor(s / 60) });
  if (s < 86_400) {
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return m === 0 ? translate('share.dur_h', '{h}h', { h }) : translate('share.dur_hm', '{h}h {m}m', { h, m });
  }
  return translate('share.dur_d', '{d}d', { d: Math.round(s / 86_400) });
}

export interface RiskLine {
  risk: number | null;
  reward: number | null;
  ratio: number | null;
}

export function riskLine(o: OrderShare): RiskLine {
  const entry = o.entry_price;
  const risk = entry > 0 && (o.stop_price ?? 0) > 0 ? (Math.abs(entry - o.stop_price!) / entry) * 100 : null;
  const reward = entry > 0 && (o.target_price ?? 0) > 0 ? (Math.abs(o.target_price! - entry) / entry) * 100 : null;
  return { risk, reward, ratio: risk && reward ? reward / risk : null };
}

export function riskTexts(o: OrderShare): string[] {
  const { risk, reward, ratio } = riskLine(o);
  const out: string[] = [];
  if (risk !== null) out.push(translate('share.risk_pct', 'Risk {pct}', { pct: getFmt().percent(risk, 2) }));
  if (reward !== null) out.push(translate('share.reward_pct', 'Reward {pct}', { pct: getFmt().percent(reward, 2) }));
  if (ratio !== null) out.push(translate('share.reward_to_risk', 'Reward to risk {ratio}', { ratio: getFmt().number(ratio, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) }));
  return out;
}

export function signedPct(n: number): string {
  return `${n >= 0 ? '+' : '-'}${getFmt().percent(Math.abs(n), 2)}`;
}

export function signedAmount(n: number, currency: string): string {
  const sign = n >= 0 ? '+' : '-';
  const abs = Math.abs(n);
  const text = formatMoney(abs, currency || 'USD', abs >= 1000 ? { decimals: 0 } : {});
  return `${sign}${text || `${currency} ${abs}`}`;
}

export function orderCaption(o: OrderShare): string {
  let levels = '';
  if ((o.stop_price ?? 0) > 0) levels += translate('share.caption_stop', ', stop loss {price}', { price: sharePrice(o.stop_price, o.symbol) });
  if ((o.target_price ?? 0) > 0) levels += translate('share.caption_target', ', target {price}', { price: sharePrice(o.target_price, o.symbol) });
  const mode = o.paper_mode ? ` ${translate('share.caption_paper', 'On a paper (demo) account.')}` : '';
  const first = translate('share.order_caption', 'My AI trading agent just placed this trade on Orbeline: {side} {symbol} at {entry}{levels}.{mode}', {
    side: sideText(o), symbol: o.symbol, entry: sharePrice(o.entry_price, o.symbol), levels, mode,
  });
  return `${first}\n\n${translate('share.try_it_url', 'Try it: {url}', { url: SHARE_URL })}`;
}

export function closedCaption(tr: TradeShare, showAmount: boolean): string {
  const result = signedPct(tr.pnl_pct) + (showAmount ? ` (${signedAmount(tr.pnl_usd, tr.currency)})` : '');
  const mode = tr.paper_mode ? ` ${translate('share.caption_paper', 'On a paper (demo) account.')}` : '';
  const first = translate('share.closed_caption', '{result} on {symbol} in {duration}.{mode}', { result, symbol: tr.symbol, duration: durationText(tr.duration_ms), mode });
  return `${first}\n\n${translate('share.closed_line', 'My AI trading agent just closed this trade on Orbeline.')}\n\n${translate('share.try_it_url', 'Try it: {url}', { url: SHARE_URL })}`;
}

/** "orbeline-" and the parts with runs of other characters as "-", or "trade"; ".png". */
export function shareFileName(parts: ReadonlyArray<string | number>): string {
  const clean = parts.map((p) => String(p).replace(/[^A-Za-z0-9]+/g, '-').replace(/^-+|-+$/g, '')).filter(Boolean);
  return `orbeline-${clean.length ? clean.join('-') : 'trade'}.png`;
}

export function orderFileName(o: OrderShare): string {
  return shareFileName([o.symbol, o.side, o.timestamp_ms]);
}

export function tradeFileName(tr: TradeShare): string {
  return shareFileName([tr.symbol, 'closed', tr.timestamp_ms]);
}
