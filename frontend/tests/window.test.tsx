import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from '../src/core/shellBridge';
import { isAnyDialogOpen, useModalRegistration, useOpenModals } from '../src/core/window/modals';
import { Modal } from '../src/core/window/Modal';
import { WindowControls, WindowDragStrip } from '../src/core/window/WindowControls';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

describe('shell bridge access', () => {
  it('passes results and error texts through, and rejects with a text without a shell', async () => {
    await expect(invoke('anything')).rejects.toBe('desktop bridge unavailable');
    const shell = installFakeShell({
      trading_config: () => ({ paper_mode: true }),
      fails: () => {
        throw 'invalid args `scopeKey` for command `fails`: missing';
      },
    });
    await expect(invoke('trading_config')).resolves.toEqual({ paper_mode: true });
    await expect(invoke('fails', { scopeKey: 1 })).rejects.toBe('invalid args `scopeKey` for command `fails`: missing');
    await expect(invoke('exchange_portfolio')).rejects.toBe('Command exchange_portfolio not found');
    expect(shell.calls.map((c) => c.command)).toEqual(['trading_config', 'fails', 'exchange_portfolio']);
  });

  it('listen delivers events and its release works once', async () => {
    const shell = installFakeShell();
    const seen: unknown[] = [];
    const release = await listen('ui-action', (p) => seen.push(p));
    shell.emit('ui-action', { type: 'set_theme', value: 'light' });
    release();
    release();
    shell.emit('ui-action', { type: 'ignored' });
    expect(seen).toEqual([{ type: 'set_theme', value: 'light' }]);
    expect(shell.listenerCount('ui-action')).toBe(0);
  });
});

function setPlatform(userAgent: string, platform = '') {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
}

describe('window controls', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['a plain browser', false, 'Mozilla/5.0 (X11; Linux x86_64)', 'Linux x86_64'],
    ['macOS by user agent', true, 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', ''],
    ['macOS by platform', true, 'Mozilla/5.0', 'MacIntel'],
  ])('are not drawn in %s', (_case, desktop, ua, platform) => {
    if (desktop) installFakeShell({ 'plugin:window|is_maximized': () => false });
    setPlatform(ua, platform);
    const { container } = render(<><WindowControls /><WindowDragStrip /></>);
    expect(container.querySelectorAll('button')).toHaveLength(0);
  });

  it('drive the window plugin and follow the maximised state at every resize', async () => {
    setPlatform('Mozilla/5.0 (X11; Linux x86_64)', 'Linux x86_64');
    let maximized = false;
    const shell = installFakeShell({
      'plugin:window|is_maximized': () => maximized,
      'plugin:window|minimize': () => null,
      'plugin:window|toggle_maximize': () => {
        maximized = !maximized;
      },
      'plugin:window|close': () => {
        throw 'window already closing';
      },
    });
    render(<WindowControls />);
    const maximize = screen.getByRole('button', { name: 'Maximize' });
    await vi.waitFor(() => expect(shell.calls.some((c) => c.command === 'plugin:window|is_maximized')).toBe(true), WAIT);
    expect(maximize).toHaveAttribute('data-maximized', 'false');

    await userEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    await userEvent.click(maximize);
    await userEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(shell.calls.map((c) => c.command).filter((c) => !c.endsWith('is_maximized')))
      .toEqual(['plugin:window|minimize', 'plugin:window|toggle_maximize', 'plugin:window|close']);

    // Maximised by the window manager: the next resize brings the restore icon.
    maximized = true;
    await act(async () => {
      window.dispatchEvent(new Event('resize'));
    });
    await vi.waitFor(() => expect(maximize).toHaveAttribute('data-maximized', 'true'), WAIT);
  });

  it('release the resize listener on unmount', async () => {
    setPlatform('Mozilla/5.0 (X11; Linux x86_64)');
    const shell = installFakeShell({ 'plugin:window|is_maximized': () => false });
    const { unmount } = render(<WindowControls />);
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1), WAIT);
    unmount();
    window.dispatchEvent(new Event('resize'));
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls).toHaveLength(1);
  });

  it('the drag strip starts a window drag from its free area only', () => {
    setPlatform('Mozilla/5.0 (X11; Linux x86_64)');
    const shell = installFakeShell({ 'plugin:window|is_maximized': () => false, 'plugin:window|start_dragging': () => null });
    const { container } = render(<WindowDragStrip />);
    const strip = container.querySelector('[data-window-drag-region]') as HTMLElement;
    fireEvent.mouseDown(strip.firstElementChild as HTMLElement, { button: 0 });
    fireEvent.mouseDown(strip, { button: 2 });
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Minimize' }), { button: 0 });
    expect(shell.calls.filter((c) => c.command === 'plugin:window|start_dragging')).toHaveLength(1);
  });
});

describe('open dialogs', () => {
  afterEach(() => useOpenModals.setState({ openModals: 0 }));

  function Registered({ open }: { open: boolean }) {
    useModalRegistration(open);
    return null;
  }

  it('counts registered dialogs; unmounting an open one restores the count, never below 0', () => {
    const { rerender, unmount } = render(<Registered open={false} />);
    expect(useOpenModals.getState().openModals).toBe(0);
    rerender(<Registered open />);
    expect(useOpenModals.getState().openModals).toBe(1);
    expect(isAnyDialogOpen()).toBe(true);
    unmount();
    expect(useOpenModals.getState().openModals).toBe(0);
    useOpenModals.getState().closed();
    expect(useOpenModals.getState().openModals).toBe(0);
  });

  it('also counts a requested modal and any element with the dialog role', () => {
    expect(isAnyDialogOpen()).toBe(false);
    expect(isAnyDialogOpen('settings')).toBe(true);
    render(<div role="dialog" />);
    expect(isAnyDialogOpen(null)).toBe(true);
  });
});

describe('modal frame', () => {
  function Harness({ onClose }: { onClose: () => void }) {
    const [open, setOpen] = useState(true);
    return (
      <Modal open={open} onClose={() => { onClose(); setOpen(false); }} title="Settings" subtitle="General" attention="settings">
        <p>Body text</p>
      </Modal>
    );
  }

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['the backdrop', () => fireEvent.click(screen.getByRole('dialog').parentElement as HTMLElement)],
  ])('closes on %s', (_case, act) => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'Settings' });
    expect(dialog).toHaveClass('max-w-lg');
    // The backdrop carries the dialog's area, so input inside counts for it.
    expect(dialog.parentElement).toHaveAttribute('data-attention', 'settings');
    expect(screen.getByText('Body text').parentElement).toHaveClass('max-h-[75vh]', 'overflow-y-auto');
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stays open on a click inside the card and draws nothing while closed', () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    fireEvent.click(screen.getByText('Body text'));
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    cleanup();
    const { container } = render(<Modal open={false} onClose={onClose} title="x" />);
    expect(container).toBeEmptyDOMElement();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('takes its width and body classes from its caller', () => {
    render(
      <Modal open onClose={() => undefined} title="Models" widthClass="max-w-3xl" bodyOverflowClass="overflow-hidden">
        <p>List</p>
      </Modal>,
    );
    expect(screen.getByRole('dialog')).toHaveClass('max-w-3xl');
    expect(screen.getByRole('dialog')).not.toHaveClass('max-w-lg');
    expect(screen.getByText('List').parentElement).toHaveClass('overflow-hidden');
    expect(screen.getByRole('dialog').parentElement).not.toHaveAttribute('data-attention');
  });
});
