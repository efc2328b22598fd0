// The confirm dialog and the right-click menu.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ContextMenu, MENU_WIDTH, menuPosition } from '../src/core/window/ContextMenu';
import { confirmDialog, ConfirmDialog, useConfirm } from '../src/core/window/confirm';

afterEach(() => {
  act(() => useConfirm.getState().close(false));
  vi.restoreAllMocks();
});

describe('confirm dialog', () => {
  it.each([
    ['Escape', false, false, (user: ReturnType<typeof userEvent.setup>) => user.keyboard('{Escape}')],
    ['Enter on a plain question', false, true, (user: ReturnType<typeof userEvent.setup>) => user.keyboard('{Enter}')],
    ['Enter on a dangerous question', true, false, (user: ReturnType<typeof userEvent.setup>) => user.keyboard('{Enter}')],
    ['the backdrop', false, false, async () => fireEvent.click(document.querySelector('.bg-black\\/75')!)],
    ['the close button', true, false, (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole('button', { name: 'Close' }))],
    ['the confirm button', true, true, (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole('button', { name: 'Yes' }))],
  ])('%s answers as expected', async (_name, danger, expected, act_) => {
    const user = userEvent.setup();
    render(<ConfirmDialog />);
    let answer: Promise<boolean> | undefined;
    act(() => {
      answer = confirmDialog('Proceed?', { title: 'Sure?', confirmLabel: 'Yes', danger });
    });
    const dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('Proceed?');
    // Which button holds the focus decides what a stray Enter does.
    expect(document.activeElement).toHaveTextContent(danger ? 'Cancel' : 'Yes');
    await act_(user);
    await expect(answer).resolves.toBe(expected);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('uses the defaults, shows an account card, and settles a replaced request with false', async () => {
    render(<ConfirmDialog />);
    let first: Promise<boolean> | undefined;
    let second: Promise<boolean> | undefined;
    act(() => {
      first = confirmDialog('');
    });
    expect(screen.getByRole('heading')).toHaveTextContent('Confirm');
    expect(screen.getByRole('button', { name: 'Confirm' })).toBeInTheDocument();
    act(() => {
      second = confirmDialog('Switch?', { accountCard: { exchange: 'okx', accountName: 'Main', isPaper: true } });
    });
    await expect(first).resolves.toBe(false);
    expect(screen.getByRole('dialog')).toHaveTextContent(/Main.*Okx.*PAPER.*Switch\?/);
    act(() => useConfirm.getState().close(true));
    await expect(second).resolves.toBe(true);
  });
});

function Composer() {
  const [text, setText] = useState('hello brave world');
  return (
    <div>
      <textarea aria-label="composer" value={text} onChange={(e) => setText(e.target.value)} />
      <output data-testid="state">{text}</output>
      <div data-testid="rich" contentEditable suppressContentEditableWarning>rich text</div>
      <p data-testid="plain">plain words</p>
    </div>
  );
}

function setClipboard(read: () => Promise<string>) {
  const written: string[] = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (t: string) => void written.push(t), readText: read },
  });
  return written;
}

const entries = () => screen.getAllByRole('menuitem').map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? ' (off)' : ''}`);

describe('context menu', () => {
  it('cut in a controlled field removes the selection and the state follows; paste inserts at the caret', async () => {
    const written = setClipboard(async () => 'bold ');
    render(<><Composer /><ContextMenu /></>);
    const field = screen.getByLabelText('composer') as HTMLTextAreaElement;
    field.setSelectionRange(6, 12);
    fireEvent.contextMenu(field);
    expect(entries()).toEqual(['CutCtrl+X', 'CopyCtrl+C', 'PasteCtrl+V', 'Select allCtrl+A']);
    fireEvent.click(screen.getByRole('menuitem', { name: /Cut/ }));
    await waitFor(() => expect(screen.getByTestId('state')).toHaveTextContent(/^hello world$/));
    expect(written).toEqual(['brave ']);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(field.selectionStart).toBe(6);

    fireEvent.contextMenu(field);
    expect(entries()).toEqual(['CutCtrl+X (off)', 'CopyCtrl+C (off)', 'PasteCtrl+V', 'Select allCtrl+A']);
    fireEvent.click(screen.getByRole('menuitem', { name: /Paste/ }));
    await waitFor(() => expect(screen.getByTestId('state')).toHaveTextContent(/^hello bold world$/));
    expect(field.selectionStart).toBe(11);
  });

  it('a rich-text target offers Cut and Paste, which copy and paste nothing; other targets Copy and Select all', async () => {
    const read = vi.fn(async () => 'never');
    const written = setClipboard(read);
    render(<><Composer /><ContextMenu /></>);
    const rich = screen.getByTestId('rich');
    const range = document.createRange();
    range.selectNodeContents(rich);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    fireEvent.contextMenu(rich);
    expect(entries()).toEqual(['CutCtrl+X', 'CopyCtrl+C', 'PasteCtrl+V', 'Select allCtrl+A']);
    fireEvent.click(screen.getByRole('menuitem', { name: /Cut/ }));
    await waitFor(() => expect(written).toEqual(['rich text']));
    expect(rich).toHaveTextContent('rich text');
    fireEvent.contextMenu(rich);
    fireEvent.click(screen.getByRole('menuitem', { name: /Paste/ }));
    await waitFor(() => expect(read).toHaveBeenCalled());
    expect(rich).toHaveTextContent(/^rich text$/);
    expect(screen.getByTestId('state')).toHaveTextContent(/^hello brave world$/);

    fireEvent.contextMenu(screen.getByTestId('plain'));
    expect(entries().map((e) => e.replace(/Ctrl.*/, ''))).toEqual(['Copy', 'Select all']);
  });

  it('a failing clipboard pastes nothing; Escape, a left press and a scroll close the menu, the opening press does not', async () => {
    const read = vi.fn(() => Promise.reject(new Error('denied')));
    setClipboard(read);
    render(<><Composer /><ContextMenu /></>);
    const field = screen.getByLabelText('composer');
    fireEvent.contextMenu(field);
    fireEvent.click(screen.getByRole('menuitem', { name: /Paste/ }));
    await waitFor(() => expect(read).toHaveBeenCalled());
    await act(async () => {});
    expect(screen.getByTestId('state')).toHaveTextContent(/^hello brave world$/);

    for (const closeIt of [
      () => fireEvent.keyDown(window, { key: 'Escape' }),
      () => fireEvent.mouseDown(document.body, { button: 0 }),
      () => fireEvent.scroll(window),
    ]) {
      fireEvent.contextMenu(field);
      fireEvent.mouseDown(field, { button: 2 });
      expect(screen.getByRole('menu')).toBeInTheDocument();
      // The listeners arrive one tick after opening.
      await waitFor(() => {
        closeIt();
        expect(screen.queryByRole('menu')).toBeNull();
      });
    }
  });

  it.each([
    ['a password field', 'password', ['PasteCtrl+V', 'Select allCtrl+A'], []],
    ['the same field once its text is shown', 'text', ['CutCtrl+X', 'CopyCtrl+C', 'PasteCtrl+V', 'Select allCtrl+A'], ['hunter2']],
  ])('copy and cut from %s (type %s)', async (_name, type, offered, copied) => {
    const written = setClipboard(async () => 'x');
    render(<><input aria-label="secret" type={type} defaultValue="hunter2" /><ContextMenu /></>);
    const field = screen.getByLabelText('secret') as HTMLInputElement;
    field.select();
    fireEvent.contextMenu(field);
    expect(entries()).toEqual(offered);
    const cut = screen.queryByRole('menuitem', { name: /Cut/ });
    if (cut) fireEvent.click(cut);
    else fireEvent.click(screen.getByRole('menuitem', { name: /Select all/ }));
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    await act(async () => {});
    expect(written).toEqual(copied);
    expect(field.value).toBe(copied.length > 0 ? '' : 'hunter2');
  });

  it.each([
    [100, 100, 4, { left: 100, top: 100 }],
    [1270, 790, 4, { left: 1280 - MENU_WIDTH - 8, top: 800 - (4 * 32 + 8) - 8 }],
    [1270, 790, 2, { left: 1280 - MENU_WIDTH - 8, top: 800 - 72 - 8 }],
  ])('opened at (%i, %i) with %i entries stays 8 px inside', (x, y, n, pos) => {
    expect(menuPosition(x, y, n, { width: 1280, height: 800 })).toEqual(pos);
  });
});
