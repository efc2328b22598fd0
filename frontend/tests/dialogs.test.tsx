// Where a press lands and which dialog a key belongs to: the drag regions of the frameless window,
// the dialog stack (Escape, focus, Tab, sign-out), the header's menus and its settings dialog.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../src/account/auth';
import { HEADER_LEVELS, useHeaderLevel } from '../src/core/headerLevel';
import { Tooltip } from '../src/core/Tooltip';
import { resetUserStores } from '../src/core/userChange';
import { anchoredMenuPosition } from '../src/core/window/AnchoredMenu';
import { confirmDialog, ConfirmDialog } from '../src/core/window/confirm';
import { Modal } from '../src/core/window/Modal';
import { useDialogStack } from '../src/core/window/modals';
import { onDragRegionMouseDown } from '../src/core/window/WindowControls';
import { AccountChip } from '../src/shell/account';
import { Header } from '../src/shell/layout/Header';
import { installFakeShell, type FakeShell } from './support/fakeShell';

// The header's neighbours are stand-ins: what matters here is where the header keeps their state.
vi.mock('../src/shell/layout/slots', async () => {
  const { Modal: Frame } = await import('../src/core/window/Modal');
  const nothing = () => null;
  function Settings({ open, onClose }: { open: boolean; onClose(): void }) {
    return (
      <Frame open={open} onClose={onClose} title="Settings">
        <input aria-label="Max daily loss" />
      </Frame>
    );
  }
  return {
    AccountPicker: nothing, AccountButton: nothing, SentinelChip: nothing, AutoRunsChip: nothing,
    ExchangesDialog: nothing, SettingsDialog: Settings,
    SettingsButton: ({ onOpen }: { onOpen(): void }) => <button type="button" onClick={onOpen}>Settings</button>,
  };
});

const session = (email: string) => ({ email, name: null, picture: null, expires_at_unix: 0, expires_in_seconds: 0 });

let shell: FakeShell;
const drags = () => shell.calls.filter((c) => c.command === 'plugin:window|start_dragging').length;

beforeEach(() => {
  shell = installFakeShell({ 'plugin:window|start_dragging': () => null, 'plugin:window|is_maximized': () => false });
});
afterEach(() => {
  useAuthStore.setState({ session: null, busy: false, error: null });
  useHeaderLevel.getState().setLevel(0);
  vi.unstubAllGlobals();
});

describe('drag regions', () => {
  // A header-like region whose dialog is a portal of a component inside it, as the header's are.
  function Region() {
    return (
      <div data-testid="region" onMouseDown={onDragRegionMouseDown}>
        <span data-testid="free">Orbeline</span>
        <button type="button">Gear</button>
        <Modal open onClose={() => undefined} title="Risk & Safety">
          <p data-testid="dialog-text">Limits</p>
          <button type="button">Resume All Trading (Disarm)</button>
        </Modal>
        <div role="dialog" data-testid="inline-dialog">
          <span data-testid="inline-text">inline</span>
        </div>
      </div>
    );
  }

  it.each<[string, () => HTMLElement, number, number]>([
    ['the region itself', () => screen.getByTestId('region'), 0, 1],
    ['free text in the region', () => screen.getByTestId('free'), 0, 1],
    ['the region with the right button', () => screen.getByTestId('free'), 2, 0],
    ['a control in the region', () => screen.getByRole('button', { name: 'Gear' }), 0, 0],
    ['a button of a portal dialog', () => screen.getByRole('button', { name: 'Resume All Trading (Disarm)' }), 0, 0],
    ['text of a portal dialog', () => screen.getByTestId('dialog-text'), 0, 0],
    ['the backdrop of a portal dialog', () => screen.getByRole('dialog', { name: 'Risk & Safety' }).parentElement!, 0, 0],
    ['a dialog drawn inside the region', () => screen.getByTestId('inline-text'), 0, 0],
  ])('a press on %s', (_case, target, button, expected) => {
    render(<Region />);
    fireEvent.mouseDown(target(), { button });
    expect(drags()).toBe(expected);
  });
});

describe('dialog stack', () => {
  function Nested() {
    const [outer, setOuter] = useState(true);
    const [inner, setInner] = useState(false);
    return (
      <Modal open={outer} onClose={() => setOuter(false)} title="Settings">
        <button type="button" onClick={() => setInner(true)}>Choose model</button>
        <Modal open={inner} onClose={() => setInner(false)} title="Models">
          <input aria-label="Search models" />
        </Modal>
      </Modal>
    );
  }

  it('Escape closes only the top dialog, then the one under it', async () => {
    render(<Nested />);
    await userEvent.click(screen.getByRole('button', { name: 'Choose model' }));
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    await userEvent.keyboard('{Escape}');
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('dialog')).toHaveTextContent('Settings');
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useDialogStack.getState().entries).toEqual([]);
  });

  it('a question asked over a dialog takes Escape alone and answers no', async () => {
    render(<><Nested /><ConfirmDialog /></>);
    let answer: Promise<boolean> | undefined;
    act(() => {
      answer = confirmDialog('Resume trading?', { danger: true });
    });
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await userEvent.keyboard('{Escape}');
    await expect(answer).resolves.toBe(false);
    expect(screen.getByRole('dialog')).toHaveTextContent('Settings');
  });

  it("a question asked of the user signed in leaves the screen unanswered when the user changes", async () => {
    render(<ConfirmDialog />);
    let answer: Promise<boolean> | undefined;
    act(() => {
      answer = confirmDialog('Switch active account to A main?', {
        title: 'Switch Account to Resume?', accountCard: { exchange: 'okx', accountName: 'A main', isPaper: false },
      });
    });
    expect(screen.getByRole('dialog')).toHaveTextContent('A main');
    act(() => resetUserStores());
    expect(screen.queryByRole('dialog')).toBeNull();
    await expect(answer).resolves.toBe(false);
  });

  it('focuses the first control of its body and keeps Tab inside, both ways', async () => {
    render(
      <>
        <button type="button">Outside</button>
        <Modal open onClose={() => undefined} title="Exchanges">
          <input aria-label="API key" />
          <button type="button">Connect</button>
        </Modal>
      </>,
    );
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByLabelText('API key')).toHaveFocus();
    await userEvent.tab();
    expect(within(dialog).getByRole('button', { name: 'Connect' })).toHaveFocus();
    await userEvent.tab();
    expect(within(dialog).getByRole('button', { name: 'Close' })).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(within(dialog).getByRole('button', { name: 'Connect' })).toHaveFocus();
    screen.getByRole('button', { name: 'Outside' }).focus();
    await userEvent.tab();
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it('a control marked to start on keeps the focus (the safe answer of a dangerous question)', () => {
    render(
      <Modal open onClose={() => undefined} title="Kill">
        <button type="button">Execute Kill</button>
        <button type="button" data-autofocus>Cancel</button>
      </Modal>,
    );
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
  });

  it('the account dialog closes at sign-out and stays closed after signing in again', async () => {
    useAuthStore.setState({ session: session('ada@example.com') });
    render(<AccountChip />);
    await userEvent.click(screen.getByTestId('account-chip'));
    expect(screen.getByRole('dialog')).toHaveTextContent('ada@example.com');
    act(() => useAuthStore.setState({ session: null }));
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => useAuthStore.setState({ session: session('ada@example.com') }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a dialog opened before the session was restored stays open when it arrives', () => {
    useAuthStore.setState({ session: null });
    render(<Modal open onClose={() => useAuthStore.setState({ session: null })} title="Exchanges"><button type="button">Connect</button></Modal>);
    act(() => useAuthStore.setState({ session: session('ada@example.com') }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(useAuthStore.getState().session?.email).toBe('ada@example.com');
  });

  it('a token refresh of the same user leaves the dialog open', async () => {
    useAuthStore.setState({ session: session('ada@example.com') });
    render(<AccountChip />);
    await userEvent.click(screen.getByTestId('account-chip'));
    act(() => useAuthStore.setState({ session: { ...session('ada@example.com'), expires_in_seconds: 3600 } }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('a tip of a control under an open dialog does not show through it', async () => {
    function Page({ children }: { children?: ReactNode }) {
      return (
        <>
          <Tooltip content="Refresh data" delayMs={0}><button type="button">Refresh</button></Tooltip>
          {children}
        </>
      );
    }
    const { rerender } = render(<Page />);
    fireEvent.mouseEnter(screen.getByRole('button', { name: 'Refresh' }).parentElement!);
    expect(await screen.findByRole('tooltip')).toHaveTextContent('Refresh data');
    rerender(<Page><Modal open onClose={() => undefined} title="Settings" /></Page>);
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('a press on a control hides its tip, and the focus the press gives does not bring it back', async () => {
    render(<Tooltip content="Switch Active Trading Account" delayMs={0}><button type="button">Paper</button></Tooltip>);
    const wrapper = screen.getByRole('button').parentElement!;
    fireEvent.mouseEnter(wrapper);
    expect(await screen.findByRole('tooltip')).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByRole('button'));
    fireEvent.focus(screen.getByRole('button'));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});

describe('header', () => {
  beforeEach(() => {
    // The level is set by the test, not measured.
    vi.stubGlobal('ResizeObserver', undefined);
  });

  it('the settings dialog opened from the gear stays open, with its edits, when the header reaches the overflow level', async () => {
    render(<Header isMobile={false} />);
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await userEvent.type(screen.getByLabelText('Max daily loss'), '250');
    act(() => useHeaderLevel.getState().setLevel(HEADER_LEVELS.overflow));
    expect(screen.getByRole('button', { name: 'more' })).toBeInTheDocument();
    expect(screen.getByLabelText('Max daily loss')).toHaveValue('250');
    act(() => useHeaderLevel.getState().setLevel(0));
    expect(screen.getByLabelText('Max daily loss')).toHaveValue('250');
  });

  it('the overflow menu is drawn outside the header, and choosing Settings opens the dialog', async () => {
    useHeaderLevel.getState().setLevel(HEADER_LEVELS.overflow);
    const { container } = render(<Header isMobile={false} />);
    await userEvent.click(screen.getByRole('button', { name: 'more' }));
    const menu = screen.getByRole('menu');
    expect(container.querySelector('header')!.contains(menu)).toBe(false);
    expect(menu).toHaveClass('layer-menu');
    await userEvent.click(within(menu).getByRole('menuitem', { name: 'Settings' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByRole('dialog')).toHaveTextContent('Settings');
    expect(drags()).toBe(0);
  });

  it.each([
    ['under a trigger at the right edge', { top: 8, bottom: 40, right: 1092 }, 200, { top: 44, left: 884 }],
    ['kept inside the left edge', { top: 8, bottom: 40, right: 100 }, 200, { top: 44, left: 8 }],
    ['above a trigger with no room below', { top: 700, bottom: 730, right: 600 }, 200, { top: 496, left: 392 }],
    ['inside the window when there is room on neither side', { top: 300, bottom: 330, right: 600 }, 600, { top: 152, left: 392 }],
  ])('a menu is placed %s', (_case, trigger, height, expected) => {
    expect(anchoredMenuPosition(trigger, { width: 208, height }, { width: 1100, height: 760 })).toEqual(expected);
  });
});
