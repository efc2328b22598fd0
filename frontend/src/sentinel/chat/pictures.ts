// Pictures sent to the Sentinel: scaled so the longer side is at most 1,024 px and re-encoded as
// JPEG at falling quality until the data URL fits. One that never fits, or cannot be read, is left out.
export const MAX_PICTURE_CHARS = 170_000;
export const MAX_SIDE_PX = 1024;
export const QUALITIES = [0.7, 0.55, 0.4] as const;

/** Encodes the picture at a quality; null when it cannot be read or encoded. */
export type Encoder = (quality: number) => Promise<string | null>;

export async function fitPicture(encode: Encoder): Promise<string | null> {
  for (const quality of QUALITIES) {
    let url: string | null = null;
    try {
      url = await encode(quality);
    } catch {
      return null;
    }
    if (url === null) return null;
    if (url.startsWith('data:image/jpeg') && url.length < MAX_PICTURE_CHARS) return url;
  }
  return null;
}

/** An encoder over a canvas in the page, from the picture's data URL. */
export function canvasEncoder(dataUrl: string): Encoder {
  let canvas: Promise<HTMLCanvasElement | null> | null = null;
  const draw = () => new Promise<HTMLCanvasElement | null>((resolve) => {
    const img = new Image();
    img.onload = () => {
      const scale = Math.min(1, MAX_SIDE_PX / Math.max(img.naturalWidth, img.naturalHeight, 1));
      const c = document.createElement('canvas');
      c.width = Math.max(1, Math.round(img.naturalWidth * scale));
      c.height = Math.max(1, Math.round(img.naturalHeight * scale));
      const ctx = c.getContext('2d');
      if (!ctx) return resolve(null);
      // JPEG has no transparency: a white ground, as a screenshot would have.
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, c.width, c.height);
      ctx.drawImage(img, 0, 0, c.width, c.height);
      resolve(c);
    };
    img.onerror = () => resolve(null);
    img.src = dataUrl;
  });
  return async (quality) => {
    canvas ??= draw();
    const c = await canvas;
    return c ? c.toDataURL('image/jpeg', quality) : null;
  };
}
