import { invoke, isDesktop } from '../shellBridge';

/** True when the text reached the clipboard; never throws. */
export async function copyText(text: string): Promise<boolean> {
  if (isDesktop()) {
    try {
      await invoke('plugin:clipboard-manager|write_text', { text });
      return true;
    } catch {
      // the page's own clipboard may still work
    }
  }
  try {
    if (typeof navigator === 'undefined' || !navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
