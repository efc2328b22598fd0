import { useEffect, useLayoutEffect, useRef } from 'react';

export interface SplitAmount {
  whole: string;
  cents: string;
  after: string;
}

/** "$1,234.56" → "$1,234" + ".56"; "1.234,56 €" → "1.234" + ",56" + " €"; anything else stays whole. */
export function splitCents(text: string): SplitAmount {
  const m = /^(.*\d)([.,]\d{2})(\D*)$/s.exec(text);
  return m ? { whole: m[1] ?? '', cents: m[2] ?? '', after: m[3] ?? '' } : { whole: text, cents: '', after: '' };
}

const SMALL = 'text-[0.6em] opacity-80';

export function MoneyText({ text, className = '' }: { text: string; className?: string }) {
  const { whole, cents, after } = splitCents(text);
  return (
    <span className={className}>
      {whole}
      {cents ? <span className={`${SMALL} tracking-normal`}>{cents}</span> : null}
      {after ? <span className={SMALL}>{after}</span> : null}
    </span>
  );
}

export type Direction = 'up' | 'down';

function prefersReducedMotion(): boolean {
  try {
    return typeof window !== 'undefined' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

/** Direction of the last move between two finite numbers; unchanged otherwise. */
export function nextDirection(previous: unknown, current: unknown, direction: Direction | null): Direction | null {
  if (typeof previous !== 'number' || typeof current !== 'number') return direction;
  if (!Number.isFinite(previous) || !Number.isFinite(current)) return direction;
  if (current > previous) return 'up';
  if (current < previous) return 'down';
  return direction;
}

interface Box {
  key: string;
  char: string;
  digit: boolean;
}

/** One box per character, keyed by its place counted from the end of its part, its kind and character. */
export function charBoxes(part: string, text: string): Box[] {
  const chars = [...text];
  return chars.map((char, i) => {
    const digit = char >= '0' && char <= '9';
    return { key: `${part}:${chars.length - 1 - i}:${digit ? 'd' : 'c'}:${char}`, char, digit };
  });
}

/**
 * Shared state of the rolling figures: the direction of the last move, the roll class each new
 * digit box received (once, kept while the box lives), and the colour glow on each change.
 */
function useRolling(value: number | null | undefined, glow: boolean) {
  const element = useRef<HTMLSpanElement>(null);
  const mounted = useRef(false);
  const previous = useRef<unknown>(value);
  const direction = useRef<Direction | null>(null);
  const rollClass = useRef(new Map<string, string>());

  // Computed while rendering so the new boxes already carry their roll class; repeat renders of
  // the same value change nothing.
  if (!Object.is(previous.current, value)) {
    direction.current = nextDirection(previous.current, value, direction.current);
    previous.current = value;
  }

  const classFor = (box: Box): string => {
    let cls = rollClass.current.get(box.key);
    if (cls === undefined) {
      cls = box.digit && mounted.current && direction.current && !prefersReducedMotion()
        ? `vorn-roll-${direction.current}` : '';
      rollClass.current.set(box.key, cls);
    }
    return cls;
  };

  const forget = (liveKeys: Set<string>) => {
    for (const key of rollClass.current.keys()) if (!liveKeys.has(key)) rollClass.current.delete(key);
  };

  const lastGlowed = useRef<unknown>(value);
  useEffect(() => {
    if (!mounted.current || Object.is(lastGlowed.current, value)) return;
    lastGlowed.current = value;
    const el = element.current;
    const dir = direction.current;
    if (!el || !dir || typeof value !== 'number' || typeof el.animate !== 'function') return;
    for (const running of el.getAnimations?.() ?? []) if (running.id === 'ob-glow') running.cancel();
    const colour = dir === 'up' ? 'var(--pos)' : 'var(--neg)';
    const start: Keyframe = glow
      ? { color: colour, textShadow: `0 0 14px color-mix(in srgb, ${colour} 45%, transparent)` }
      : { color: colour };
    const hold: Keyframe = glow ? { offset: 0.25, color: colour, textShadow: 'none' } : { offset: 0.25, color: colour };
    const animation = el.animate([start, hold], { duration: prefersReducedMotion() ? 1 : 900, easing: 'ease-out' });
    animation.id = 'ob-glow';
  }, [value, glow]);

  useLayoutEffect(() => {
    mounted.current = true;
  }, []);

  return { element, classFor, forget };
}

interface RollingProps {
  text: string;
  value: number | null | undefined;
  className?: string;
  glow?: boolean;
}

function Boxes({ part, text, classFor }: { part: string; text: string; classFor: (b: Box) => string }) {
  return (
    <>
      {charBoxes(part, text).map((box) => (
        <span key={box.key} className={`inline-block whitespace-pre ${classFor(box)}`}>{box.char}</span>
      ))}
    </>
  );
}

export function RollingNumber({ text, value, className = '', glow = false }: RollingProps) {
  const { element, classFor, forget } = useRolling(value, glow);
  forget(new Set(charBoxes('w', text).map((b) => b.key)));
  return (
    <span ref={element} className={`inline-flex ${className}`}>
      <Boxes part="w" text={text} classFor={classFor} />
    </span>
  );
}

export function RollingMoney({ text, value, className = '', glow = false }: RollingProps) {
  const { element, classFor, forget } = useRolling(value, glow);
  const { whole, cents, after } = splitCents(text);
  forget(new Set([...charBoxes('w', whole), ...charBoxes('c', cents), ...charBoxes('a', after)].map((b) => b.key)));
  return (
    <span ref={element} className={`inline-flex items-baseline ${className}`}>
      <Boxes part="w" text={whole} classFor={classFor} />
      {cents ? (
        <span className={`inline-flex ${SMALL} tracking-normal`}>
          <Boxes part="c" text={cents} classFor={classFor} />
        </span>
      ) : null}
      {after ? (
        <span className={`inline-flex ${SMALL}`}>
          <Boxes part="a" text={after} classFor={classFor} />
        </span>
      ) : null}
    </span>
  );
}
