// Small pieces of the dashboard: the flashing figure, the error line and the equity sparkline.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import { useUiIntents } from '../../core/intents';
import { atNextBeat, pageResting } from '../../core/restingBeat';
import { MoneyText } from '../../core/widgets/figures';
import { errorLineFor } from './errorLine';
import { sparkCoordinates, sparkRange } from './sparkline';

export const FLASH_MS = 900;
const EPSILON = 0.000000001;

/**
 * A figure that flashes up or down for 900 ms when its value moves; "-" without a value. The flash
 * is a colour held without fading (the style sheet), so it costs a repaint as it starts, in the frame
 * of the new value, and one as it ends; on a resting page it ends at the next beat, in the frame of
 * the next prices. A new move restarts it.
 */
export function AnimatedFigure({
  value, text, glow = false, money = false, className = '', testId,
}: {
  value: number | null | undefined;
  text: string;
  glow?: boolean;
  money?: boolean;
  className?: string;
  testId?: string;
}) {
  const previous = useRef<number | null | undefined>(value);
  const previousText = useRef(text);
  const [flash, setFlash] = useState<'up' | 'down' | null>(null);
  const endFlash = useRef<(() => void) | null>(null);
  useLayoutEffect(() => {
    const before = previous.current;
    const textBefore = previousText.current;
    previous.current = value;
    previousText.current = text;
    if (typeof before !== 'number' || typeof value !== 'number' || !Number.isFinite(before) || !Number.isFinite(value)) return;
    // A move below the figure's precision shows nothing new: no flash (each one repaints).
    if (Math.abs(value - before) <= EPSILON || text === textBefore) return;
    setFlash(value > before ? 'up' : 'down');
    endFlash.current?.();
    if (pageResting()) {
      endFlash.current = atNextBeat(() => setFlash(null));
    } else {
      const timer = setTimeout(() => setFlash(null), FLASH_MS);
      endFlash.current = () => clearTimeout(timer);
    }
  }, [value, text]);
  // The flash ends on its own time whatever changes meanwhile; only unmounting cancels it.
  useEffect(() => () => endFlash.current?.(), []);
  const present = typeof value === 'number' && Number.isFinite(value);
  const shown = present ? text : '-';
  const cls = flash ? `vorn-tick-${flash}${glow ? ' vorn-tick-glow' : ''}` : '';
  return (
    <span className={`${cls} ${className}`} data-testid={testId} data-flash={flash ?? undefined}>
      {money && present ? <MoneyText text={shown} /> : shown}
    </span>
  );
}

/** The red line of an account error, or nothing when the error is one to keep quiet about. */
export function ErrorLine({ error }: { error: string | null | undefined }) {
  const t = useI18n((s) => s.t);
  const setRequestedModal = useUiIntents((s) => s.setRequestedModal);
  const line = errorLineFor(error);
  if (!line) return null;
  const text = line.text(t);
  return (
    <div className="flex items-center gap-2 rounded-md border border-neg/30 bg-neg/10 px-2.5 py-1.5 text-xs text-neg" role="alert" data-testid="error-line">
      <span className="vorn-live-dot h-1.5 w-1.5 shrink-0 rounded-full bg-neg" />
      <span className="min-w-0 flex-1 break-words">{text}</span>
      {line.settings ? (
        <button type="button" className="shrink-0 rounded border border-neg/40 px-2 py-0.5 text-[11px] hover:bg-neg/15" onClick={() => setRequestedModal('exchanges')}>
          {t('app.settings', 'Settings')}
        </button>
      ) : null}
    </div>
  );
}

/** The equity line: a muted ":" with fewer than two values. */
export function Sparkline({ values, width = 90, height = 36, tip }: { values: readonly number[]; width?: number; height?: number; tip?: ReactNode }) {
  // Nothing to draw yet (a new or empty account): a faint flat line where the curve will be.
  if (values.length < 2) {
    return (
      <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} className="text-fg-3" data-testid="sparkline-empty"
        role="img" aria-label={typeof tip === 'string' ? tip : undefined}>
        <line x1={0} y1={height / 2} x2={width} y2={height / 2} stroke="currentColor" strokeOpacity={0.5} strokeDasharray="3 3" />
      </svg>
    );
  }
  const up = values[values.length - 1]! >= values[0]!;
  const colour = up ? 'var(--color-pos)' : 'var(--color-neg)';
  const pts = sparkCoordinates(values, width, height);
  const line = pts.map(([x, y], i) => `${i ? 'L' : 'M'}${x.toFixed(2)},${y.toFixed(2)}`).join(' ');
  const area = `${line} L${pts[pts.length - 1]![0].toFixed(2)},${height} L${pts[0]![0].toFixed(2)},${height} Z`;
  const [lx, ly] = pts[pts.length - 1]!;
  const { min, max } = sparkRange(values);
  return (
    <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} data-testid="sparkline" data-trend={up ? 'up' : 'down'}
      data-range={`${min}:${max}`} role="img" aria-label={typeof tip === 'string' ? tip : undefined}>
      <path d={area} fill={colour} fillOpacity={0.12} stroke="none" />
      <path d={line} fill="none" stroke={colour} strokeWidth={1.5} strokeLinejoin="round" strokeLinecap="round" />
      {/* Rounded as the line is: a move too small to see must not repaint the dot. */}
      <circle cx={lx.toFixed(2)} cy={ly.toFixed(2)} r={2} fill={colour} />
    </svg>
  );
}

/** A centred little spinner with a text. */
export function Busy({ text }: { text: string }) {
  return (
    <div className="flex items-center justify-center gap-2 py-4 text-xs text-fg-3">
      <span className="vorn-busy-spin inline-block h-3.5 w-3.5 rounded-full border-2 border-fg-3/30 border-t-accent" />
      {text}
    </div>
  );
}
