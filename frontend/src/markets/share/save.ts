// Saving and sending a share picture: the shell's Downloads folder on the desktop, the clipboard
// or a download in a browser; the networks' share pages through the system browser.
import { openUrl } from '../../core/bridge/http';
import { invoke, isDesktop } from '../../core/shellBridge';

export type Network = 'x' | 'whatsapp' | 'telegram' | 'facebook' | 'linkedin';
export const NETWORKS: readonly Network[] = ['x', 'whatsapp', 'telegram', 'facebook', 'linkedin'];

/** A network's public share page for the caption and link; every value URL-encoded. */
export function sharePageUrl(network: Network, caption: string, link: string): string {
  const e = encodeURIComponent;
  // The caption's last paragraph carries the link.
  const at = caption.indexOf(link);
  const withoutLink = at < 0 ? caption : caption.slice(0, Math.max(0, caption.lastIndexOf('\n\n', at))).trim();
  switch (network) {
    case 'x': return `https://twitter.com/intent/tweet?text=${e(caption)}`;
    case 'whatsapp': return `https://wa.me/?text=${e(caption)}`;
    case 'telegram': return `https://t.me/share/url?url=${e(link)}&text=${e(withoutLink)}`;
    case 'linkedin': return `https://www.linkedin.com/feed/?shareActive=true&text=${e(caption)}`;
    case 'facebook': return `https://www.facebook.com/sharer/sharer.php?u=${e(link)}`;
  }
}

export function canvasBase64(canvas: HTMLCanvasElement): string {
  return canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}

function blobOf(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b), 'image/png'));
}

export async function copyPicture(canvas: HTMLCanvasElement): Promise<boolean> {
  try {
    const blob = await blobOf(canvas);
    if (!blob || typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) return false;
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    return true;
  } catch {
    return false;
  }
}

export function downloadPicture(canvas: HTMLCanvasElement, fileName: string): boolean {
  try {
    const a = document.createElement('a');
    a.href = canvas.toDataURL('image/png');
    a.download = fileName;
    a.click();
    return true;
  } catch {
    return false;
  }
}

export interface SavedPicture {
  path: string;
  filename: string;
  copied_image: boolean;
}

/** Desktop: into Downloads under a free name, copied too. */
export function saveToDownloads(canvas: HTMLCanvasElement, fileName: string): Promise<SavedPicture> {
  return invoke<SavedPicture>('save_share_image', { dataBase64: canvasBase64(canvas), filename: fileName, copyImage: true });
}

export function revealSaved(path: string): void {
  invoke('reveal_share_media', { path }).catch((err: unknown) => console.warn('[share] reveal failed:', err));
}

export type CopyOutcome = 'pasted' | 'saved' | 'downloaded' | 'failed';

/** The picture ready for a post: saved with copy on the desktop; the clipboard, else a download, in a browser. */
export async function preparePicture(canvas: HTMLCanvasElement, fileName: string): Promise<CopyOutcome> {
  if (isDesktop()) {
    try {
      const saved = await saveToDownloads(canvas, fileName);
      return saved.copied_image ? 'pasted' : 'saved';
    } catch (err) {
      console.warn('[share] native image copy failed:', err);
      return 'failed';
    }
  }
  if (await copyPicture(canvas)) return 'pasted';
  return downloadPicture(canvas, fileName) ? 'downloaded' : 'failed';
}

export function openSharePage(network: Network, caption: string, link: string): void {
  openUrl(sharePageUrl(network, caption, link));
}
