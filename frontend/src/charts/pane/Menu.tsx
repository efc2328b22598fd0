// A header button of a chart pane that opens its menu under it.
import { useRef, useState, type ReactNode } from 'react';
import { AnchoredMenu } from '../../core/window/AnchoredMenu';

export interface PaneMenuProps {
  label: ReactNode;
  title: string;
  width?: number;
  active?: boolean;
  testId?: string;
  children: (close: () => void) => ReactNode;
}

export const BUTTON = 'flex h-6 items-center gap-1 rounded px-1.5 text-[11px] text-fg-2 hover:bg-bg-3 hover:text-fg-1';

export function PaneMenu({ label, title, width = 240, active = false, testId, children }: PaneMenuProps) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  return (
    <>
      <button
        ref={anchor}
        type="button"
        title={title}
        aria-label={title}
        aria-expanded={open}
        data-testid={testId}
        className={`${BUTTON} ${active || open ? 'bg-bg-3 text-fg-1' : ''}`}
        onClick={() => setOpen((v) => !v)}
      >
        {label}
      </button>
      <AnchoredMenu anchor={anchor} open={open} onClose={close} width={width} className="max-h-[70vh] overflow-y-auto rounded-md border border-line bg-bg-2 p-1 text-[12px] shadow-lg">
        {open && children(close)}
      </AnchoredMenu>
    </>
  );
}

export function MenuItem({ children, onClick, active = false, testId }: { children: ReactNode; onClick(): void; active?: boolean; testId?: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-bg-3 ${active ? 'text-accent' : 'text-fg-1'}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function MenuHeading({ children }: { children: ReactNode }) {
  return <div className="px-2 pt-2 pb-1 text-[10px] font-semibold tracking-wider text-fg-3 uppercase">{children}</div>;
}
