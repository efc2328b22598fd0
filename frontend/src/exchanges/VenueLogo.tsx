// The venue's mark. Until logo artwork ships, every venue gets a circle with its first letter.
export function VenueLogo({ name, size = 20 }: { name: string; size?: number }) {
  const letter = (name ?? '').trim().charAt(0).toUpperCase() || '?';
  return (
    <span
      aria-hidden="true"
      className="inline-flex shrink-0 items-center justify-center rounded-full bg-bg-3 font-semibold text-fg-2 ring-1 ring-line"
      style={{ width: size, height: size, fontSize: Math.max(9, Math.round(size * 0.48)) }}
    >
      {letter}
    </span>
  );
}
