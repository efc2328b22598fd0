// Mounts the command palette over the composer while it is open; its code loads on first opening.
import { lazy, Suspense } from 'react';
import { useCommandPalette } from '../../core/commandPalette';
import type { CommandResult } from './commands';

const CommandPalette = lazy(() => import('./CommandPalette').then((m) => ({ default: m.CommandPalette })));

export function PaletteHost({ onResult, onClosed }: { onResult(result: CommandResult): void; onClosed(): void }) {
  const open = useCommandPalette((s) => s.isOpen);
  if (!open) return null;
  const close = () => {
    useCommandPalette.getState().close();
    onClosed();
  };
  return (
    <Suspense fallback={null}>
      <CommandPalette open={open} onClose={close} onResult={onResult} />
    </Suspense>
  );
}
