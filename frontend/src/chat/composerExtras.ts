// Controls of the composer that come from other areas: the microphone, the command palette's
// button and its "/" shortcut. Until they register, the composer has none of them.
import type { ComponentType } from 'react';

export interface ComposerExtras {
  Microphone?: ComponentType;
  PaletteButton?: ComponentType;
  openPalette?(): void;
  /** Drops dictation's unfinished words before a send. */
  cancelDictation?(): void;
}

let extras: ComposerExtras = {};

export function registerComposerExtras(next: ComposerExtras): void {
  extras = { ...extras, ...next };
}

export function composerExtras(): ComposerExtras {
  return extras;
}
