// The festive hat: a red pointed hat leaning right, white fur band, white pompom, on 64 x 48.
export const HAT_WIDTH = 64;
export const HAT_HEIGHT = 48;

const HAT_PATHS = [
  { d: 'M10 38 C16 22 26 10 40 6 C48 4 54 8 56 14 C50 12 44 14 40 20 C36 26 36 32 38 38 Z', fill: '#d62839' },
  { d: 'M14 22 C22 14 30 9 40 6 C36 10 32 16 30 24 Z', fill: '#ff5a5f', opacity: 0.35 },
  { d: 'M4 36 Q24 30 44 36 Q46 41 44 46 Q24 40 4 46 Q2 41 4 36 Z', fill: '#f8f9fb', outline: true },
];
// A thin edge keeps the white fur visible on light backgrounds.
const EDGE = { stroke: '#64748b', width: 1.5 };

export const HAT_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${HAT_WIDTH} ${HAT_HEIGHT}" width="${HAT_WIDTH}" height="${HAT_HEIGHT}">${
  HAT_PATHS.map((p) => `<path d="${p.d}" fill="${p.fill}"${p.opacity ? ` fill-opacity="${p.opacity}"` : ''}${
    p.outline ? ` stroke="${EDGE.stroke}" stroke-width="${EDGE.width}"` : ''}/>`).join('')
}<circle cx="56" cy="15" r="6" fill="#f8f9fb" stroke="${EDGE.stroke}" stroke-width="${EDGE.width}"/></svg>`;

/** The hat as a picture address, for <img> and canvas use. */
export const HAT_DATA_URL = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(HAT_SVG)}`;
