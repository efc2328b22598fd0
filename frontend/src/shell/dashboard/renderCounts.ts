// How often the panel and each holding row rendered, for the benchmark that checks a price tick
// renders only its own row. Plain counters: nothing reads them in the product.
export const renderCounts = { dashboard: 0, rows: new Map<string, number>() };

export function countRowRender(asset: string): void {
  renderCounts.rows.set(asset, (renderCounts.rows.get(asset) ?? 0) + 1);
}
