// The page icon with the festive hat drawn over it while the holiday look is active.
import { useEffect } from 'react';
import { HAT_DATA_URL, HAT_HEIGHT, HAT_WIDTH } from './hat';
import { useHolidayLookActive } from './season';

const SIDE = 64;

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`could not load ${src.slice(0, 60)}`));
    image.src = src;
  });
}

/** Draws the icon with the hat on a 64 x 64 canvas and returns it as a PNG data URL. */
export async function decoratedIcon(src: string): Promise<string> {
  const [icon, hat] = await Promise.all([
    loadImage(src),
    loadImage(HAT_DATA_URL),
  ]);
  const canvas = document.createElement('canvas');
  canvas.width = SIDE;
  canvas.height = SIDE;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2d canvas');
  ctx.drawImage(icon, SIDE * 0.15, SIDE * 0.3, SIDE * 0.7, SIDE * 0.7);
  const width = SIDE * 0.78;
  const height = (width * HAT_HEIGHT) / HAT_WIDTH;
  ctx.save();
  ctx.translate(SIDE / 2, SIDE / 2);
  ctx.rotate((-8 * Math.PI) / 180);
  ctx.drawImage(hat, -width / 2, -0.92 * height, width, height);
  ctx.restore();
  return canvas.toDataURL('image/png');
}

/** Puts `href` in place of every icon link; the returned function puts the old links back. */
export function swapIconLinks(href: string): () => void {
  const kept = [...document.querySelectorAll<HTMLLinkElement>('link[rel*="icon"]')];
  const anchors = kept.map((link) => ({ link, parent: link.parentNode, next: link.nextSibling }));
  for (const link of kept) link.remove();
  const added = document.createElement('link');
  added.rel = 'icon';
  added.type = 'image/png';
  added.href = href;
  document.head.appendChild(added);
  return () => {
    added.remove();
    for (const { link, parent, next } of [...anchors].reverse()) {
      const target = parent ?? document.head;
      target.insertBefore(link, next && next.parentNode === target ? next : null);
    }
  };
}

export function useHolidayIcon(src = '/icon.png'): void {
  const active = useHolidayLookActive();
  useEffect(() => {
    if (!active) return undefined;
    let current = true;
    let restore: (() => void) | null = null;
    decoratedIcon(src)
      .then((href) => {
        // A decoration that finishes after the look ended is dropped.
        if (current) restore = swapIconLinks(href);
      })
      .catch(() => undefined);
    return () => {
      current = false;
      restore?.();
    };
  }, [active, src]);
}
