// Pictures of the charts: one pane with a header and footer, the whole layout, and getting them to
// the clipboard, a file or the system's share sheet.
import type { Candle } from '../../core/bridge/types';
import { errorText, invoke, isDesktop } from '../../core/shellBridge';
import { z } from '../../core/zod';
import { translate } from '../../core/i18n/store';
import { chartSigned } from '../../core/format/chart';
import type { ChartColors } from './theme';

export const HEADER_PX = 44;
export const FOOTER_PX = 52;
const PRODUCT = 'Orbeline';

let logo: HTMLImageElement | null = null;
let logoReady = false;

/** Starts loading the product logo once; pictures drawn before it is there go without it. */
export function preloadLogo(src: string): void {
  if (logo || typeof Image === 'undefined') return;
  logo = new Image();
  logo.onload = () => {
    logoReady = true;
  };
  logo.src = src;
}

export interface SnapshotInfo {
  symbol: string;
  tf: string;
  venue: string;
  candles: readonly Candle[];
  colors: ChartColors;
  formatPrice(p: number): string;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "15/12/2026, 02:30 UTC". */
export function footerTime(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getUTCDate())}/${pad2(d.getUTCMonth() + 1)}/${d.getUTCFullYear()}, ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())} UTC`;
}

export function logoSize(windowWidth: number, chartWidth: number, chartHeight: number): number {
  const size = windowWidth >= 768 ? 160 : windowWidth >= 640 ? 144 : 112;
  return Math.min(size, 0.6 * Math.min(chartWidth, chartHeight));
}

function drawFooter(ctx: CanvasRenderingContext2D, y: number, width: number, colors: ChartColors, ratio: number): void {
  ctx.fillStyle = colors.background;
  ctx.fillRect(0, y, width, FOOTER_PX * ratio);
  ctx.fillStyle = colors.text;
  ctx.font = `${11 * ratio}px ui-monospace, monospace`;
  ctx.textBaseline = 'middle';
  const mid = y + (FOOTER_PX * ratio) / 2;
  ctx.fillText(`${footerTime(Date.now())}  ·  ${translate('chart.snapshot_notice', 'For information only, not investment advice. Trading carries risk.')}`, 12 * ratio, mid);
  ctx.textAlign = 'right';
  ctx.font = `600 ${13 * ratio}px ui-sans-serif, sans-serif`;
  ctx.fillText(PRODUCT, width - 12 * ratio, mid);
  ctx.textAlign = 'left';
}

/** A pane's picture: header, the chart with the faint logo behind, and the footer unless left out. */
export function composeSnapshot(chart: HTMLCanvasElement, info: SnapshotInfo, footer = true): HTMLCanvasElement {
  const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;
  const head = HEADER_PX * ratio;
  const foot = footer ? FOOTER_PX * ratio : 0;
  const out = document.createElement('canvas');
  out.width = chart.width;
  out.height = chart.height + head + foot;
  const ctx = out.getContext('2d');
  if (!ctx) return out;
  ctx.fillStyle = info.colors.background;
  ctx.fillRect(0, 0, out.width, out.height);
  const last = info.candles[info.candles.length - 1];
  const prev = info.candles[info.candles.length - 2];
  ctx.textBaseline = 'middle';
  ctx.font = `600 ${13 * ratio}px ui-sans-serif, sans-serif`;
  ctx.fillStyle = info.colors.text;
  const title = [info.symbol, info.tf, info.venue].filter(Boolean).join(' · ');
  ctx.fillText(title, 12 * ratio, head / 2);
  if (last) {
    const up = last.close >= last.open;
    const change = prev ? last.close - prev.close : 0;
    const pct = prev && prev.close ? (change / prev.close) * 100 : 0;
    const f = info.formatPrice;
    ctx.font = `${11 * ratio}px ui-monospace, monospace`;
    ctx.fillStyle = up ? info.colors.positive : info.colors.negative;
    const x = 12 * ratio + ctx.measureText(title).width + 40 * ratio;
    ctx.fillText(`O ${f(last.open)}  H ${f(last.high)}  L ${f(last.low)}  C ${f(last.close)}  ${change >= 0 ? '+' : ''}${f(change)} (${chartSigned(pct, 2)}%)`, x, head / 2);
  }
  if (logo && logoReady) {
    const size = logoSize(window.innerWidth, chart.width / ratio, chart.height / ratio) * ratio;
    ctx.globalAlpha = 0.11;
    ctx.drawImage(logo, (out.width - size) / 2, head + (chart.height - size) / 2, size, size);
    ctx.globalAlpha = 1;
  }
  ctx.drawImage(chart, 0, head);
  if (footer) drawFooter(ctx, head + chart.height, out.width, info.colors, ratio);
  return out;
}

export interface LayoutPart {
  canvas: HTMLCanvasElement;
  /** CSS pixels from the layout's top left. */
  x: number;
  y: number;
}

/** The panes' pictures at their places on the line colour, with one footer. */
export function composeLayout(parts: readonly LayoutPart[], width: number, height: number, colors: ChartColors): HTMLCanvasElement {
  const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;
  const out = document.createElement('canvas');
  out.width = Math.round(width * ratio);
  out.height = Math.round(height * ratio + FOOTER_PX * ratio);
  const ctx = out.getContext('2d');
  if (!ctx) return out;
  ctx.fillStyle = colors.line;
  ctx.fillRect(0, 0, out.width, out.height);
  for (const p of parts) ctx.drawImage(p.canvas, Math.round(p.x * ratio), Math.round(p.y * ratio));
  drawFooter(ctx, Math.round(height * ratio), out.width, colors, ratio);
  return out;
}

function blobOf(canvas: HTMLCanvasElement, type = 'image/png', quality?: number): Promise<Blob | null> {
  return new Promise((ok) => canvas.toBlob((b) => ok(b), type, quality));
}

function download(canvas: HTMLCanvasElement, filename: string): void {
  const a = document.createElement('a');
  a.href = canvas.toDataURL('image/png');
  a.download = filename;
  a.click();
}

/** Where a saved picture went: its file on the desktop, a browser download (no path), or a failure. */
export type SavedImage = { ok: true; path: string | null } | { ok: false; error: string };

const SavedAnswer = z.object({ path: z.string().min(1) });

/** Saves the picture: on the desktop into Downloads under a free name, in a browser as a download. */
export async function saveImage(canvas: HTMLCanvasElement, filename: string): Promise<SavedImage> {
  if (isDesktop()) {
    try {
      const data = canvas.toDataURL('image/png').split(',')[1] ?? '';
      const answer = SavedAnswer.safeParse(await invoke('save_share_image', { dataBase64: data, filename, copyImage: false }));
      return answer.success ? { ok: true, path: answer.data.path } : { ok: false, error: 'no file in the answer' };
    } catch (err) {
      console.warn('[chart] picture save failed:', err);
      return { ok: false, error: errorText(err) };
    }
  }
  try {
    download(canvas, filename);
    return { ok: true, path: null };
  } catch (err) {
    return { ok: false, error: errorText(err) };
  }
}

/** Copies the picture as PNG (null when it went to the clipboard); falls back to saving it. */
export async function copyImage(canvas: HTMLCanvasElement, filename: string): Promise<SavedImage | null> {
  try {
    const blob = await blobOf(canvas);
    if (blob && typeof ClipboardItem !== 'undefined' && navigator.clipboard?.write) {
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
      return null;
    }
  } catch {
    // saved below
  }
  return saveImage(canvas, filename);
}

/** The folder a saved file is in. */
export function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at > 0 ? path.slice(0, at) : '/';
}

/** Shows a saved picture in the file manager. */
export function revealImage(path: string): void {
  invoke('reveal_share_media', { path }).catch((err: unknown) => console.warn('[chart] reveal failed:', err));
}

export function canShareFiles(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.canShare === 'function' && typeof File !== 'undefined';
}

export async function shareImage(canvas: HTMLCanvasElement, filename: string, text: string): Promise<boolean> {
  const blob = await blobOf(canvas);
  if (!blob) return false;
  const file = new File([blob], filename, { type: 'image/png' });
  try {
    if (!navigator.canShare?.({ files: [file] })) return false;
    await navigator.share({ files: [file], text });
    return true;
  } catch {
    return false;
  }
}

export function jpegOf(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return blobOf(canvas, 'image/jpeg', 0.9);
}

export const snapshotFileName = (symbol: string, tf: string) => `orbeline-${symbol.replace(/[^A-Za-z0-9]/g, '-')}-${tf}.png`;

export function stamp(ms: number): string {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}${pad2(d.getUTCMonth() + 1)}${pad2(d.getUTCDate())}${pad2(d.getUTCHours())}${pad2(d.getUTCMinutes())}`;
}
