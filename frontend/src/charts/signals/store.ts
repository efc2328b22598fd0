// The signals shown on the chart and what the chart computed for them.
import { create } from 'zustand';
import { registerStoreReset } from '../../core/userChange';
import { drawingsSymbolKey } from '../drawings/model';
import type { Signal, SignalSpec, SignalStats } from './signals';

/** Whether the signals asked for `asked` belong on a chart of `charted`: the market's one key, as the agent's actions use. */
export function signalsFor(asked: string, charted: string): boolean {
  return drawingsSymbolKey(asked) === drawingsSymbolKey(charted);
}

export interface ActiveSignals {
  symbol: string;
  spec: SignalSpec;
  name: string;
  id: number;
}

export interface SignalResult {
  id: number;
  symbol: string;
  tf: string;
  stats: SignalStats;
  recent: Signal[];
  bars: number;
}

export interface ChartSignalsState {
  active: ActiveSignals | null;
  result: SignalResult | null;
  nextId: number;
  show(input: { symbol: string; spec: SignalSpec; name: string }): number;
  hide(): void;
  publish(result: SignalResult): void;
}

export const useChartSignals = create<ChartSignalsState>()((set, get) => ({
  active: null,
  result: null,
  nextId: 1,
  show({ symbol, spec, name }) {
    const id = get().nextId;
    set({ active: { symbol, spec, name, id }, result: null, nextId: id + 1 });
    return id;
  },
  hide() {
    set({ active: null, result: null });
  },
  publish(result) {
    if (get().active?.id === result.id) set({ result });
  },
}));

// Signals are asked for the user's charts by the user's agent.
registerStoreReset('useChartSignals', useChartSignals);
