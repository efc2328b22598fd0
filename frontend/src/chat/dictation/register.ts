// The microphone in the composer; its code (capture, socket, text rules) loads with the first
// composer that shows it.
import { createElement, lazy, Suspense, type ComponentProps } from 'react';
import { registerComposerExtras } from '../composerExtras';

type MicModule = typeof import('./Microphone');
let loaded: MicModule | null = null;
const load = () => import('./Microphone').then((m) => {
  loaded = m;
  return m;
});
const LazyMicrophone = lazy(() => load().then((m) => ({ default: m.Microphone })));

function MicrophoneSlot(props: ComponentProps<MicModule['Microphone']>) {
  return createElement(Suspense, { fallback: null }, createElement(LazyMicrophone, props));
}

export function registerDictation(): void {
  registerComposerExtras({ Microphone: MicrophoneSlot, cancelDictation: () => loaded?.cancelComposerDictation() });
}
