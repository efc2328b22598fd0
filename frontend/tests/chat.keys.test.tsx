// Keys in the chat that other controls may take first: Escape on an open menu closes the menu and
// leaves a running answer alone; Enter that ends an input-method composition renames nothing.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ModelPicker } from '../src/account/ModelPicker';
import { BUILTIN_MODELS, useModelStore } from '../src/account/models';
import { useAgentStream } from '../src/agent/agentStream';
import { useCloudSync } from '../src/agent/cloudSync';
import { useSessions, type Session } from '../src/agent/sessions';
import { ChatHeader } from '../src/chat/ChatHeader';
import { ChatView } from '../src/chat/ChatView';
import { ChatHistoryModal } from '../src/chat/welcome/ChatHistoryModal';
import { CommandPalette } from '../src/chat/palette/CommandPalette';
import { useTradingState } from '../src/core/tradingState';
import { ContextMenu } from '../src/core/window/ContextMenu';
import { useExchanges } from '../src/exchanges/connections';
import { idleChat, streamCalls } from './support/chatStream';

const stream = streamCalls;

const session = (over: Partial<Session> = {}): Session => ({
  id: 's1', threadId: null, title: 'Old title', created_ms: 1, last_active_ms: Date.now(), turns: 1, mode: 'paper', exchange: 'binance', accountId: 'b1', ...over,
});

beforeEach(() => {
  idleChat(
    [{ id: 'u-1', kind: 'user', text: 'look', timestamp: Date.now() }, { id: 'a-1', kind: 'agent', text: 'Looking at the book now.', streaming: true }],
    { sessions: [session()], currentId: 's1' },
  );
  useModelStore.setState({ models: [...BUILTIN_MODELS], pinned: BUILTIN_MODELS.slice(0, 2).map((m) => m.slug) });
  useCloudSync.setState({ pullFromCloud: vi.fn(async () => undefined) } as never);
  useExchanges.setState({ connected: [{ exchange: 'binance', testnet: true, accountId: 'b1', accountName: 'Main paper' }] as never, loaded: true, refresh: vi.fn(async () => undefined) } as never);
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'b1', paperMode: true });
});

describe('Escape on an open menu while an answer runs', () => {
  const modelButton = () => [...document.querySelectorAll<HTMLElement>('button[aria-haspopup="menu"]')].find((b) => !b.hasAttribute('data-mode-button'))!;
  const openers: Array<[string, () => HTMLElement]> = [
    ['the model menu', () => modelButton()],
    ["the composer's mode menu", () => document.querySelector<HTMLElement>('[data-mode-button]')!],
  ];

  it.each(openers)('%s closes and the answer goes on; the next Escape stops it', async (_name, opener) => {
    render(<><ModelPicker /><ChatView /></>);
    // The answer runs before the menu opens, so the chat's Escape listener is the older one.
    act(() => useAgentStream.setState({ turnRunning: true }));
    const button = await waitFor(() => {
      const found = opener();
      expect(found).toBeTruthy();
      return found;
    });
    fireEvent.click(button);
    button.focus();
    expect(screen.getByRole('menu')).toBeInTheDocument();
    fireEvent.keyDown(button, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(stream.interrupt).not.toHaveBeenCalled();
    fireEvent.keyDown(button, { key: 'Escape' });
    expect(stream.interrupt).toHaveBeenCalledTimes(1);
  });

  it('the context menu over the answer closes and the answer goes on', async () => {
    render(<><ChatView /><ContextMenu /></>);
    act(() => useAgentStream.setState({ turnRunning: true }));
    const answer = await screen.findByText('Looking at the book now.');
    fireEvent.contextMenu(answer);
    const menu = await screen.findByRole('menu');
    // The menu starts listening one tick after it opens.
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
    fireEvent.keyDown(within(menu).getAllByRole('menuitem')[0]!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(stream.interrupt).not.toHaveBeenCalled();
  });
});

describe('renaming a conversation under an input method', () => {
  const renamers: Array<[string, () => HTMLInputElement]> = [
    ['the chat header', () => {
      render(<ChatHeader onOpenHistory={() => undefined} runRunning={false} />);
      fireEvent.click(screen.getByRole('button', { name: 'Old title' }));
      return screen.getByRole('textbox') as HTMLInputElement;
    }],
    ['the history', () => {
      render(<ChatHistoryModal open onClose={() => undefined} />);
      fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
      return screen.getByRole('textbox', { name: 'Rename' }) as HTMLInputElement;
    }],
  ];
  const composing: Array<[string, object]> = [['isComposing', { isComposing: true }], ['keyCode 229 (WebKit)', { keyCode: 229 }]];

  describe.each(renamers)('in %s', (_where, startRename) => {
    it.each(composing)('an Enter that ends a composition (%s) commits nothing; the next Enter does', (_how, flags) => {
      const field = startRename();
      fireEvent.change(field, { target: { value: '新しい名前' } });
      fireEvent.keyDown(field, { key: 'Enter', ...flags });
      expect(useSessions.getState().sessions[0]!.title).toBe('Old title');
      expect(field).toBeInTheDocument();
      fireEvent.keyDown(field, { key: 'Enter' });
      expect(useSessions.getState().sessions[0]!.title).toBe('新しい名前');
    });

    it.each(composing)('an Escape during a composition (%s) keeps the rename open', (_how, flags) => {
      const field = startRename();
      fireEvent.change(field, { target: { value: '新しい' } });
      fireEvent.keyDown(field, { key: 'Escape', ...flags });
      expect(field).toBeInTheDocument();
      expect(field.value).toBe('新しい');
    });
  });
});

// An Escape that ends a composition is the input method's, also where the field's surroundings
// listen for Escape (a dialog, the command palette): the text being written stays, with its field.
describe('an Escape that ends a composition in a field inside a dialog or the palette', () => {
  function HistoryDialog() {
    const [open, setOpen] = useState(true);
    return <ChatHistoryModal open={open} onClose={() => setOpen(false)} />;
  }
  const fields: Array<[string, () => HTMLInputElement]> = [
    ['the rename in the history dialog', () => {
      render(<HistoryDialog />);
      fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
      return screen.getByRole('textbox', { name: 'Rename' }) as HTMLInputElement;
    }],
    ["the command palette's filter", () => {
      function Palette() {
        const [open, setOpen] = useState(true);
        return open ? <CommandPalette open onClose={() => setOpen(false)} onResult={() => undefined} /> : null;
      }
      render(<Palette />);
      return screen.getByRole('combobox') as HTMLInputElement;
    }],
  ];
  const composing: Array<[string, object]> = [['isComposing', { isComposing: true }], ['keyCode 229 (WebKit)', { keyCode: 229 }]];
  const cases = fields.flatMap(([where, open]) => composing.map(([how, flags]) => [where, how, open, flags] as const));

  it.each(cases)('%s stays open with its text (%s); the next Escape closes', (_where, _how, open, flags) => {
    const field = open();
    fireEvent.change(field, { target: { value: '新しい' } });
    fireEvent.keyDown(field, { key: 'Escape', ...flags });
    expect(field).toBeInTheDocument();
    expect(field.value).toBe('新しい');
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(field).not.toBeInTheDocument();
  });
});
