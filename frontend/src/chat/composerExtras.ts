// Controls of the composer that come from other areas: the microphone, the command palette's
// button and its "/" shortcut. Until they register, the composer has none of them.
import type { ComponentType, RefObject } from 'react';
import type { PromptMode } from './sendRules';

export interface ComposerExtras {
  /** Dictation into the composer's text. */
  Microphone?: ComponentType<{ text: string; setText(text: string): void; textareaRef: RefObject<HTMLTextAreaElement | null>; compact?: boolean }>;
  PaletteButton?: ComponentType;
  /** The palette over the composer: a chosen request fills the text, a mode command sets the mode. */
  Palette?: ComponentType<{ onResult(result: { query?: string; mode?: PromptMode }): void; onClosed(): void }>;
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
