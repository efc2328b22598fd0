import { isDesktop } from '../shellBridge';

export function isMac(): boolean {
  if (typeof navigator === 'undefined') return false;
  return navigator.userAgent.includes('Macintosh') || (navigator.platform ?? '').startsWith('Mac');
}

/** The page draws its own window buttons only in the desktop app, and not on macOS. */
export function drawsWindowControls(): boolean {
  return isDesktop() && !isMac();
}
