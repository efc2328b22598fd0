// Falling snow on the composer in the holiday season; it thickens while one conversation stays open.
import { useMemo, type ReactNode } from 'react';
import { useHolidayLookActive, usePageAwake, usePrefersReducedMotion } from '../shell/holiday';
import { flakeBudget, snowflakes, useSnowLevel, visibleFlakeCount } from '../shell/holiday/snow';

const FLAKES = 48;
const KEYFRAMES = '@keyframes chat-snow-fall{from{transform:translate(0,-8px)}to{transform:translate(var(--drift),110px)}}';

/** Whether seasonal snow may fall: the holiday look is on and no reduced motion is asked for. */
export function useSnowAllowed(): boolean {
  const look = useHolidayLookActive();
  const reduced = usePrefersReducedMotion();
  return look && !reduced;
}

/**
 * A layer of `count` generated flakes (halved on weak machines), of which the level shows a part;
 * nothing while snow is not allowed, and the fall stands still while the page is hidden or idle.
 */
export function Snowfall({ count, level, className = 'rounded-xl', children }: { count: number; level: number; className?: string; children?: ReactNode }) {
  const allowed = useSnowAllowed();
  const awake = usePageAwake();
  const all = useMemo(() => snowflakes(flakeBudget(count)), [count]);
  if (!allowed) return null;
  const flakes = all.slice(0, visibleFlakeCount(all.length, level));
  return (
    <div aria-hidden="true" className={`pointer-events-none absolute inset-0 overflow-hidden ${className}`} data-snow={flakes.length}>
      <style>{KEYFRAMES}</style>
      {children}
      {flakes.map((f, i) => (
        <span
          key={i}
          className="absolute top-0 rounded-full bg-white"
          style={{
            left: `${f.left}%`, width: f.size, height: f.size, opacity: f.opacity,
            ['--drift' as string]: `${f.drift}px`,
            animation: `chat-snow-fall ${f.duration}s linear ${f.delay}s infinite`,
            animationPlayState: awake ? 'running' : 'paused',
          }}
        />
      ))}
    </div>
  );
}

export function ComposerSnow({ conversation, level: fixedLevel }: { conversation: string | null; level?: number }) {
  const allowed = useSnowAllowed();
  const ownLevel = useSnowLevel(conversation, allowed && fixedLevel === undefined);
  const level = fixedLevel ?? ownLevel;
  return (
    <Snowfall count={FLAKES} level={level}>
      <div className="absolute inset-x-0 top-0 rounded-t-xl bg-white/70" style={{ height: `${3 + 8 * level}px` }} />
    </Snowfall>
  );
}
