// The command palette: its table, filter, groups, keys and the questions its actions ask.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILTIN_MODELS } from '../src/account/models';
import { buildCommands, filterCommands, groupCommands, type PaletteActions, type PaletteState } from '../src/chat/palette/commands';
import { CommandPalette } from '../src/chat/palette/CommandPalette';
import { useCommandPalette } from '../src/core/commandPalette';
import { translate } from '../src/core/i18n/store';
import { useTradingState } from '../src/core/tradingState';
import { matchShortcut } from '../src/shell/root/keys';
import { SHORTCUTS } from '../src/shell/App';
import { useExchanges } from '../src/exchanges/connections';

const t = (key: string, english: string, params?: Record<string, string | number>) => translate(key, english, params);

function actions(answer = true): PaletteActions & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    hasItems: () => false,
    confirm: vi.fn(async (message: string, options) => {
      calls.push(`confirm:${options.danger ? 'danger:' : ''}${message}`);
      return answer;
    }),
    goHome: () => void calls.push('home'),
    setKillSwitch: (active, reason) => void calls.push(`kill:${active}:${reason}`),
    openScreener: (v) => void calls.push(`screener:${v}`),
    openExchanges: () => void calls.push('exchanges'),
    openSettings: () => void calls.push('settings'),
    switchExchange: (target) => void calls.push(`switch:${target.venue}:${target.account?.accountId}:${target.paper}`),
    setModel: (slug) => void calls.push(`model:${slug}`),
    togglePanel: (p) => void calls.push(`panel:${p}`),
  };
}

const STATE: PaletteState = {
  killOn: false, activeExchange: 'binance', paperMode: true,
  connected: [
    { exchange: 'binance', testnet: true, accountId: 'b-paper' },
    { exchange: 'bybit', testnet: false, accountId: 'y-live' },
    { exchange: 'bybit', testnet: true, accountId: 'y-paper' },
    { exchange: 'nowhere', testnet: true, accountId: 'x' },
  ],
  models: BUILTIN_MODELS.slice(0, 2), currentModel: BUILTIN_MODELS[0]!.slug, panels: { agent: true, account: false, market: true },
};

const byId = (list: ReturnType<typeof buildCommands>, id: string) => list.find((c) => c.id === id)!;

describe('palette table', () => {
  it('filters "loss" and "mode" as the table says', () => {
    const all = buildCommands(STATE, actions(), t);
    expect(filterCommands(all, ' LOSS ').map((c) => c.id)).toEqual(['pnl', 'risk']);
    const mode = filterCommands(all, 'mode').map((c) => c.id);
    expect(mode).toEqual(['mode-default', 'mode-plan', 'mode-insomnia', 'open-exchanges', ...STATE.models.map((m) => `model-${m.slug}`)]);
    expect(filterCommands(all, '').length).toBe(all.length);
  });

  it('groups in order of first occurrence; venues of the current mode that the catalogue knows', () => {
    const all = buildCommands(STATE, actions(), t);
    expect(groupCommands(all).map((g) => g.group)).toEqual(['Trading', 'Mode', 'Session', 'Safety', 'Markets', 'Exchange', 'Model', 'View']);
    expect(all.filter((c) => c.group === 'Exchange').map((c) => [c.id, c.description])).toEqual([
      ['exchange-binance', 'Crypto · active'], ['exchange-bybit', 'Crypto'],
    ]);
    expect(byId(all, 'toggle-account').label).toBe('Show Dashboard panel');
    expect(byId(all, 'toggle-agent').description).toBe('Currently visible');
  });

  it('the kill switch: activating asks nothing; releasing asks as dangerous and honours No', async () => {
    const off = actions();
    const all = buildCommands(STATE, off, t);
    expect(all.some((c) => c.id === 'kill-release')).toBe(false);
    await byId(all, 'kill-activate').run();
    expect(off.calls).toEqual(['kill:true:Manual: via command menu']);

    const no = actions(false);
    await byId(buildCommands({ ...STATE, killOn: true }, no, t), 'kill-release').run();
    expect(no.calls).toEqual(['confirm:danger:Release the kill switch and resume trading?']);
    const yes = actions(true);
    const on = buildCommands({ ...STATE, killOn: true }, yes, t);
    expect(on.some((c) => c.id === 'kill-activate')).toBe(false);
    await byId(on, 'kill-release').run();
    expect(yes.calls.at(-1)).toBe('kill:false:');
  });

  it('switching exchange keeps the paper mode and lands on that venue\'s paper account; the active one does nothing', async () => {
    const a = actions();
    const all = buildCommands(STATE, a, t);
    await byId(all, 'exchange-binance').run();
    expect(a.calls).toEqual([]);
    await byId(all, 'exchange-bybit').run();
    expect(a.calls).toEqual([
      'confirm:Switch to Bybit?\n\nDashboard, history, and market data will update. The agent will trade on Bybit.',
      'switch:bybit:y-paper:true',
    ]);
  });

  it('new conversation asks only when the chat has items; query and mode commands return their result', async () => {
    const a = actions();
    await byId(buildCommands(STATE, a, t), 'new-chat').run();
    expect(a.calls).toEqual(['home']);
    const busy = { ...actions(false), hasItems: () => true };
    await byId(buildCommands(STATE, busy, t), 'new-chat').run();
    expect(busy.calls).toEqual(['confirm:Start a new conversation? The current chat will remain in history.']);
    const all = buildCommands(STATE, a, t);
    expect(await byId(all, 'mode-plan').run()).toEqual({ mode: 'plan' });
    expect(await byId(all, 'pnl').run()).toEqual({ query: 'Summarise my P&L: today, this week, and all time.' });
    await byId(all, 'model-' + STATE.models[0]!.slug).run();
    expect(a.calls).toEqual(['home']);
  });
});

describe('palette on screen', () => {
  beforeEach(() => {
    useTradingState.setState({ killSwitchOn: false, activeExchange: 'binance', paperMode: true });
    useExchanges.setState({ connected: [{ exchange: 'binance', testnet: true, accountId: 'b' } as never] });
  });

  it('keys move without wrapping, Enter runs the selected command and hands its result over', async () => {
    const onClose = vi.fn();
    const onResult = vi.fn();
    render(<CommandPalette open onClose={onClose} onResult={onResult} />);
    const input = screen.getByRole('combobox');
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(screen.getAllByRole('option')[0]).toHaveAttribute('aria-selected', 'true');
    fireEvent.change(input, { target: { value: 'positions' } });
    const options = screen.getAllByRole('option');
    for (let i = 0; i < options.length + 3; i++) fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(screen.getAllByRole('option').at(-1)).toHaveAttribute('aria-selected', 'true');
    fireEvent.change(input, { target: { value: 'p&l summary' } });
    expect(screen.getAllByRole('option')[0]).toHaveAttribute('aria-selected', 'true');
    await act(async () => {
      fireEvent.keyDown(input, { key: 'Enter', keyCode: 229 });
    });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.keyDown(input, { key: 'Enter' });
    });
    expect(onClose).toHaveBeenCalled();
    expect(onResult).toHaveBeenCalledWith({ query: 'Summarise my P&L: today, this week, and all time.' });
  });

  it('shows "No commands match" and closes on Escape', () => {
    const onClose = vi.fn();
    render(<CommandPalette open onClose={onClose} onResult={() => undefined} />);
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'zzzz' } });
    expect(screen.getByText('No commands match')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });

  it('Ctrl+K and Ctrl+Shift+P toggle it, also inside text fields', () => {
    const area = document.createElement('textarea');
    for (const [key, shift] of [['k', false], ['P', true]] as const) {
      const hit = matchShortcut(SHORTCUTS, { key, ctrlKey: true, metaKey: false, shiftKey: shift, altKey: false, repeat: false, target: area } as never);
      expect(hit).not.toBeNull();
      const before = useCommandPalette.getState().isOpen;
      hit!.run();
      expect(useCommandPalette.getState().isOpen).toBe(!before);
    }
  });
});
