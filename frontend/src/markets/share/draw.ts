// The 600 x 330 share picture, drawn at twice the size.
import type { OrderShare, TradeShare } from '../../agent/toolResults';
import { translate } from '../../core/i18n/store';
import { venueDisplayName } from '../../core/venues';
import { durationText, modeTag, riskTexts, sharePrice, sideText, signedAmount, signedPct, SHARE_URL_SHOWN } from './texts';

export const WIDTH = 600;
export const HEIGHT = 330;
export const SCALE = 2;
const GAIN = '#22c55e';
const LOSS = '#ef4444';
const TEXT = '#e5e7eb';
const MUTED = '#8b919c';
const ACCENT = '#a6a6a6';
const FONT = 'system-ui, -apple-system, "Segoe UI", Inter, sans-serif';

export type ShareData = { kind: 'order'; order: OrderShare } | { kind: 'trade'; trade: TradeShare; showAmount: boolean };

/** Short names (3 characters or with digits) in upper case, others capitalised. */
export function venueName(exchange: string): string {
  const name = venueDisplayName(exchange);
  if (name.length <= 3 || /\d/.test(name)) return name.toUpperCase();
  return name.charAt(0).toUpperCase() + name.slice(1);
}

function fit(ctx: CanvasRenderingContext2D, text: string, max: number): string {
  if (ctx.measureText(text).width <= max) return text;
  let cut = text;
  while (cut.length > 0 && ctx.measureText(`${cut}...`).width > max) cut = cut.slice(0, -1);
  return `${cut}...`;
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function columns(ctx: CanvasRenderingContext2D, y: number, cols: ReadonlyArray<[string, string, string]>): void {
  cols.forEach(([label, value, colour], i) => {
    const x = 28 + i * 184;
    ctx.font = `500 12px ${FONT}`;
    ctx.fillStyle = MUTED;
    ctx.fillText(label, x, y);
    ctx.font = `600 18px ${FONT}`;
    ctx.fillStyle = colour;
    ctx.fillText(fit(ctx, value, 170), x, y + 24);
  });
}

export function drawShare(canvas: HTMLCanvasElement, data: ShareData, logo: HTMLImageElement | null = null): void {
  canvas.width = WIDTH * SCALE;
  canvas.height = HEIGHT * SCALE;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(SCALE, 0, 0, SCALE, 0, 0);
  ctx.clearRect(0, 0, WIDTH, HEIGHT);
  // Background, glow and border.
  roundRect(ctx, 0.5, 0.5, WIDTH - 1, HEIGHT - 1, 18);
  const bg = ctx.createLinearGradient(0, 0, WIDTH, HEIGHT);
  bg.addColorStop(0, '#0d0d0f');
  bg.addColorStop(1, '#151518');
  ctx.fillStyle = bg;
  ctx.fill();
  ctx.save();
  ctx.clip();
  const glow = ctx.createRadialGradient(WIDTH / 5, 0, 0, WIDTH / 5, 0, WIDTH * 0.7);
  glow.addColorStop(0, 'rgba(166,166,166,0.12)');
  glow.addColorStop(1, 'rgba(166,166,166,0)');
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, WIDTH, HEIGHT);
  ctx.restore();
  ctx.strokeStyle = 'rgba(166,166,166,0.35)';
  ctx.lineWidth = 1;
  ctx.stroke();

  const share = data.kind === 'order' ? data.order : data.trade;
  // Header: logo circle, symbol and venue; the mode tag on the right.
  roundRect(ctx, 20, 18, 300, 48, 12);
  ctx.fillStyle = 'rgba(255,255,255,0.04)';
  ctx.fill();
  ctx.beginPath();
  ctx.arc(44, 42, 16, 0, Math.PI * 2);
  ctx.fillStyle = 'rgba(255,255,255,0.10)';
  ctx.fill();
  if (logo) ctx.drawImage(logo, 32, 30, 24, 24);
  else {
    ctx.font = `700 15px ${FONT}`;
    ctx.fillStyle = TEXT;
    ctx.textAlign = 'center';
    ctx.fillText((share.exchange || share.symbol || '?').charAt(0).toUpperCase(), 44, 47);
    ctx.textAlign = 'left';
  }
  ctx.font = `700 15px ${FONT}`;
  ctx.fillStyle = TEXT;
  ctx.fillText(fit(ctx, share.symbol, 240), 68, 38);
  ctx.font = `500 12px ${FONT}`;
  ctx.fillStyle = MUTED;
  ctx.fillText(fit(ctx, venueName(share.exchange), 240), 68, 56);
  const tag = modeTag(share.paper_mode);
  ctx.font = `700 11px ${FONT}`;
  const tagW = ctx.measureText(tag).width + 20;
  roundRect(ctx, WIDTH - 20 - tagW, 28, tagW, 24, 12);
  ctx.fillStyle = share.paper_mode ? 'rgba(99,102,241,0.20)' : 'rgba(34,197,94,0.18)';
  ctx.fill();
  ctx.fillStyle = share.paper_mode ? '#a5b4fc' : '#4ade80';
  ctx.fillText(tag, WIDTH - 10 - tagW, 44);

  if (data.kind === 'order') {
    const o = data.order;
    const side = sideText(o);
    ctx.font = `700 32px ${FONT}`;
    ctx.fillStyle = o.side === 'buy' ? GAIN : LOSS;
    ctx.fillText(side, 28, 118);
    const sideW = ctx.measureText(side).width;
    ctx.font = `600 22px ${FONT}`;
    ctx.fillStyle = TEXT;
    ctx.fillText(fit(ctx, o.symbol, WIDTH - 60 - sideW), 40 + sideW, 118);
    ctx.font = `500 13px ${FONT}`;
    ctx.fillStyle = MUTED;
    ctx.fillText(o.order_type === 'limit' ? translate('share.agent_placed_limit', 'My AI trading agent just placed this limit order') : translate('share.agent_placed', 'My AI trading agent just placed this trade'), 28, 142);
    ctx.fillStyle = 'rgba(255,255,255,0.08)';
    ctx.fillRect(28, 158, WIDTH - 56, 1);
    const notSet = translate('share.not_set', 'Not set');
    columns(ctx, 184, [
      [translate('share.entry', 'Entry'), sharePrice(o.entry_price, o.symbol), TEXT],
      [translate('share.stop_loss', 'Stop loss'), (o.stop_price ?? 0) > 0 ? sharePrice(o.stop_price, o.symbol) : notSet, (o.stop_price ?? 0) > 0 ? '#f87171' : MUTED],
      [translate('share.target', 'Target'), (o.target_price ?? 0) > 0 ? sharePrice(o.target_price, o.symbol) : notSet, (o.target_price ?? 0) > 0 ? '#4ade80' : MUTED],
    ]);
    const risk = riskTexts(o);
    if (risk.length > 0) {
      ctx.font = `500 12px ${FONT}`;
      ctx.fillStyle = MUTED;
      ctx.fillText(risk.join('   '), 28, 250);
    }
  } else {
    const tr = data.trade;
    const colour = tr.pnl_pct >= 0 ? GAIN : LOSS;
    ctx.font = `700 46px ${FONT}`;
    ctx.fillStyle = colour;
    const pct = signedPct(tr.pnl_pct);
    ctx.fillText(pct, 28, 126);
    if (data.showAmount) {
      const w = ctx.measureText(pct).width;
      ctx.font = `700 20px ${FONT}`;
      ctx.fillText(signedAmount(tr.pnl_usd, tr.currency), 40 + w, 126);
    }
    ctx.font = `500 13px ${FONT}`;
    ctx.fillStyle = MUTED;
    ctx.fillText(translate('share.agent_closed_in', 'My AI trading agent closed this trade in {duration}', { duration: durationText(tr.duration_ms) }), 28, 152);
    ctx.fillStyle = 'rgba(255,255,255,0.08)';
    ctx.fillRect(28, 168, WIDTH - 56, 1);
    columns(ctx, 194, [
      [translate('share.side', 'Side'), sideText({ side: tr.side === 'buy' ? 'buy' : 'sell', short: tr.side !== 'buy' }), tr.side === 'buy' ? GAIN : LOSS],
      [translate('share.entry', 'Entry'), sharePrice(tr.entry_price, tr.symbol, tr.currency), TEXT],
      [translate('share.exit', 'Exit'), sharePrice(tr.exit_price, tr.symbol, tr.currency), TEXT],
    ]);
  }

  // Footer band.
  ctx.fillStyle = 'rgba(255,255,255,0.04)';
  ctx.fillRect(1, HEIGHT - 49, WIDTH - 2, 48);
  ctx.font = `600 13px ${FONT}`;
  ctx.fillStyle = ACCENT;
  ctx.fillText(translate('share.try_it_url', 'Try it: {url}', { url: SHARE_URL_SHOWN }), 28, HEIGHT - 20);
  ctx.textAlign = 'right';
  ctx.fillStyle = TEXT;
  ctx.fillText(translate('share.brand_tagline', 'Orbeline · AI Trading Agent'), WIDTH - 28, HEIGHT - 20);
  ctx.textAlign = 'left';
}
