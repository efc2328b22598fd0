// Interface sounds: every component plays its sounds through `playSound`.
export { SOUND_NAMES, RECIPES, type SoundName, type Recipe, type Note, type Voice } from './recipes';
export { renderSound, soundLength } from './synth';
export { playSound, ensureAudioContext, warmUpSounds, resetSoundPlayer, SUSPEND_AFTER_MS, type PlayFlags } from './player';
export { installSoundHooks, tapTarget, TAP_TARGETS } from './hooks';
export { useSounds, loadSoundSettings, SOUNDS_STORAGE_KEY } from './settings';
export { SoundSettings } from './SoundSettings';
