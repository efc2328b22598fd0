// The palette's controls in the composer: its button, "/" in the empty composer, and the palette.
import { useCommandPalette } from '../../core/commandPalette';
import { registerComposerExtras } from '../composerExtras';
import { PaletteButton } from './PaletteButton';
import { PaletteHost } from './PaletteHost';

export function registerPalette(): void {
  registerComposerExtras({ PaletteButton, Palette: PaletteHost, openPalette: () => useCommandPalette.getState().open() });
}
