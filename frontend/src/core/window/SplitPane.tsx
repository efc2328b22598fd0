// Panels side by side (or stacked) with draggable separators; the sizes are remembered per split id.
import { Children, useEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { useI18n } from '../i18n/store';
import { readStorage, writeStorage } from '../storage';

export type SplitDirection = 'horizontal' | 'vertical';

export interface SplitPaneProps {
  id: string;
  direction?: SplitDirection;
  defaultSizes: readonly number[];
  minPx?: number;
  override?: readonly number[] | null;
  children: ReactNode;
}

export const splitStorageKey = (id: string) => `orbeline.split.${id}`;

/** The stored sizes when they fit this split, else the defaults. */
export function loadSizes(id: string, defaults: readonly number[]): number[] {
  try {
    const stored: unknown = JSON.parse(readStorage(splitStorageKey(id)) ?? 'null');
    if (
      Array.isArray(stored) && stored.length === defaults.length &&
      stored.every((v) => typeof v === 'number' && Number.isFinite(v) && v > 0)
    ) {
      return stored as number[];
    }
  } catch {
    // not JSON: the defaults
  }
  return [...defaults];
}

export interface DragRecord {
  index: number;
  start: number;
  a: number;
  b: number;
  extent: number;
}

/** The sizes after the separator of `drag` moved to `coordinate`; only its two neighbours change. */
export function dragSizes(sizes: readonly number[], drag: DragRecord, coordinate: number, minPx: number): number[] {
  const total = sizes.reduce((sum, s) => sum + s, 0);
  const unitsPerPx = drag.extent > 0 ? total / drag.extent : 0;
  const d = (coordinate - drag.start) * unitsPerPx;
  const min = minPx * unitsPerPx;
  const pair = drag.a + drag.b;
  let first = drag.a + d;
  let second = drag.b - d;
  if (first < min) {
    first = min;
    second = pair - first;
  }
  if (second < min) {
    second = min;
    first = pair - second;
  }
  const next = [...sizes];
  next[drag.index] = first;
  next[drag.index + 1] = second;
  return next;
}

const GAP_PX = 4;
const EASING = 'cubic-bezier(0.2, 0.8, 0.2, 1)';

export function SplitPane({ id, direction = 'horizontal', defaultSizes, minPx = 120, override, children }: SplitPaneProps) {
  const t = useI18n((s) => s.t);
  const [sizes, setSizes] = useState(() => loadSizes(id, defaultSizes));
  const container = useRef<HTMLDivElement>(null);
  const drag = useRef<DragRecord | null>(null);
  const [dragging, setDragging] = useState(false);
  const horizontal = direction === 'horizontal';

  // Another split id (another set of panels) brings its own sizes.
  const shown = useRef(id);
  useEffect(() => {
    if (shown.current === id) return;
    shown.current = id;
    setSizes(loadSizes(id, defaultSizes));
  }, [id, defaultSizes]);

  useEffect(() => {
    writeStorage(splitStorageKey(id), JSON.stringify(sizes));
  }, [id, sizes]);

  const overridden = Array.isArray(override) && override.length === sizes.length;
  const layout = overridden ? override : sizes;
  const total = layout.reduce((sum, s) => sum + s, 0) || 1;
  const panes = Children.toArray(children);
  const tracks = layout.map((s) => `${((s / total) * 100).toFixed(4)}fr`).join(` ${GAP_PX}px `);

  const style: CSSProperties = {
    display: 'grid',
    [horizontal ? 'gridTemplateColumns' : 'gridTemplateRows']: tracks,
    [horizontal ? 'gridTemplateRows' : 'gridTemplateColumns']: '100%',
    // Following the pointer, not easing behind it.
    transition: dragging ? 'none' : `grid-template-columns 320ms ${EASING}, grid-template-rows 320ms ${EASING}`,
  };

  const coordinate = (e: ReactPointerEvent) => (horizontal ? e.clientX : e.clientY);

  const endDrag = () => {
    if (!drag.current) return;
    drag.current = null;
    setDragging(false);
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
  };

  useEffect(() => endDrag, []);

  const onSeparatorDown = (index: number) => (e: ReactPointerEvent<HTMLDivElement>) => {
    if (overridden) return;
    e.preventDefault();
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // capture is a nicety; moves over the split still arrive
    }
    const rect = container.current?.getBoundingClientRect();
    drag.current = {
      index,
      start: coordinate(e),
      a: sizes[index] ?? 0,
      b: sizes[index + 1] ?? 0,
      extent: rect ? (horizontal ? rect.width : rect.height) : 0,
    };
    setDragging(true);
    document.body.style.cursor = horizontal ? 'col-resize' : 'row-resize';
    document.body.style.userSelect = 'none';
  };

  const onMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const record = drag.current;
    if (!record) return;
    setSizes((current) => dragSizes(current, record, coordinate(e), minPx));
  };

  const items: ReactNode[] = [];
  panes.forEach((pane, i) => {
    items.push(
      <div key={`pane-${i}`} data-pane={i} className="min-h-0 min-w-0 overflow-hidden">
        {pane}
      </div>,
    );
    if (i < panes.length - 1) {
      items.push(
        <div
          key={`sep-${i}`}
          role="separator"
          aria-orientation={horizontal ? 'vertical' : 'horizontal'}
          tabIndex={0}
          title={t('split.drag_title', 'Drag to resize · double-click to reset')}
          data-separator={i}
          onPointerDown={onSeparatorDown(i)}
          onDoubleClick={() => {
            if (!overridden) setSizes([...defaultSizes]);
          }}
          className={`group relative z-10 bg-line/40 transition-colors hover:bg-accent/50 focus-visible:bg-accent/60 focus-visible:outline-none ${horizontal ? 'cursor-col-resize' : 'cursor-row-resize'}`}
        >
          <span className={`absolute ${horizontal ? 'inset-y-0 -right-1 -left-1' : 'inset-x-0 -top-1 -bottom-1'}`} />
        </div>,
      );
    }
  });

  return (
    <div
      ref={container}
      data-split={id}
      className="h-full w-full overflow-hidden"
      style={style}
      onPointerMove={onMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
    >
      {items}
    </div>
  );
}
