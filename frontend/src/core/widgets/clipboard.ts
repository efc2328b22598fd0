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

/** The clipboard's text, or "" when it cannot be read; never throws. */
export async function readText(): Promise<string> {
  if (isDesktop()) {
    try {
      const text = await invoke<unknown>('plugin:clipboard-manager|read_text');
      if (typeof text === 'string') return text;
    } catch {
      // the page's own clipboard may still work
    }
  }
  try {
    if (typeof navigator === 'undefined' || !navigator.clipboard) return '';
    return await navigator.clipboard.readText();
  } catch {
    return '';
  }
}
