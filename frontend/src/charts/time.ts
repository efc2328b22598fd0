// The one reader of times for the charts. Numbers and digit texts at or above 10^12 are
// milliseconds, smaller ones seconds; a date alone is 00:00 UTC; a date and time without a zone is
// UTC (not the machine's local time, as Date would read it); an explicit zone is honoured.

const MS_THRESHOLD = 1e12;
/** 2100-01-01 UTC: the last second a chart, a drawing or a replay takes (dates and axes break far beyond). */
export const MAX_CHART_TIME = 4_102_444_800;

/** "YYYY-MM-DDTHH:MM" of Unix seconds in UTC, or null for a time a chart cannot show (never throws). */
export function utcMinutes(seconds: number): string | null {
  return isChartTime(seconds) ? new Date(seconds * 1000).toISOString().slice(0, 16) : null;
}

/** Whether Unix seconds lie in the range a chart can show: after 1970-01-01, before 2100. */
export function isChartTime(t: unknown): t is number {
  return typeof t === 'number' && Number.isFinite(t) && t > 0 && t < MAX_CHART_TIME;
}
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$/i;

function fromNumber(n: number): number | null {
  if (!Number.isFinite(n)) return null;
  return Math.floor(n >= MS_THRESHOLD ? n / 1000 : n);
}

function validDate(y: number, mo: number, d: number): boolean {
  const t = new Date(Date.UTC(y, mo - 1, d));
  return t.getUTCFullYear() === y && t.getUTCMonth() === mo - 1 && t.getUTCDate() === d;
}

/** Unix seconds of a time given as a number or text, or null when it does not read as one. */
export function readChartTime(value: unknown): number | null {
  if (typeof value === 'number') return fromNumber(value);
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (/^-?\d+(\.\d+)?$/.test(text)) return fromNumber(Number(text));
  const dateOnly = DATE_ONLY.exec(text);
  if (dateOnly) {
    const [y, mo, d] = dateOnly.slice(1).map(Number) as [number, number, number];
    return validDate(y, mo, d) ? Date.UTC(y, mo - 1, d) / 1000 : null;
  }
  const m = DATE_TIME.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1, 6).map(Number) as [number, number, number, number, number];
  const sec = m[6] === undefined ? 0 : Number(m[6]);
  if (!validDate(y, mo, d) || h > 23 || mi > 59 || sec > 59) return null;
  const frac = m[7] === undefined ? 0 : Number(m[7]);
  let ms = Date.UTC(y, mo - 1, d, h, mi, sec) + Math.round(frac * 1000);
  const zone = m[8];
  if (zone && zone.toUpperCase() !== 'Z') {
    const zm = /^([+-])(\d{2}):?(\d{2})$/.exec(zone)!;
    const offset = (Number(zm[2]) * 60 + Number(zm[3])) * (zm[1] === '-' ? -1 : 1);
    if (Number(zm[2]) > 23 || Number(zm[3]) > 59) return null;
    ms -= offset * 60_000;
  }
  return Math.floor(ms / 1000);
}
