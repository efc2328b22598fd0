// Falling snow on the composer in the holiday season; it thickens while one conversation stays open.
import { useMemo } from 'react';
import { useHolidayLookActive, usePageVisible, usePrefersReducedMotion } from '../shell/holiday';
import { flakeBudget, snowflakes, useSnowLevel, visibleFlakeCount } from '../shell/holiday/snow';

const FLAKES = 48;
const KEYFRAMES = '@keyframes chat-snow-fall{from{transform:translate(0,-8px)}to{transform:translate(var(--drift),110px)}}';

export function ComposerSnow({ conversation, level: fixedLevel }: { conversation: string | null; level?: number }) {
  const look = useHolidayLookActive();
  const reduced = usePrefersReducedMotion();
  const visible = usePageVisible();
  const active = look && !reduced;
  const ownLevel = useSnowLevel(conversation, active && fixedLevel === undefined);
  const level = fixedLevel ?? ownLevel;
  const all = useMemo(() => snowflakes(flakeBudget(FLAKES)), []);
  if (!active) return null;
  const flakes = all.slice(0, visibleFlakeCount(all.length, level));
  return (
    <div aria-hidden="true" className="pointer-events-none absolute inset-0 overflow-hidden rounded-xl" data-snow={flakes.length}>
      <style>{KEYFRAMES}</style>
      <div className="absolute inset-x-0 top-0 rounded-t-xl bg-white/70" style={{ height: `${3 + 8 * level}px` }} />
      {flakes.map((f, i) => (
        <span
          key={i}
          className="absolute top-0 rounded-full bg-white"
          style={{
            left: `${f.left}%`, width: f.size, height: f.size, opacity: f.opacity,
            ['--drift' as string]: `${f.drift}px`,
            animation: `chat-snow-fall ${f.duration}s linear ${f.delay}s infinite`,
            animationPlayState: visible ? 'running' : 'paused',
          }}
        />
      ))}
    </div>
  );
}
