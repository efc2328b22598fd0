import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

function systemPrefersLight(light: boolean) {
  vi.spyOn(window, 'matchMedia').mockImplementation((query: string) => ({
    matches: query === '(prefers-color-scheme: light)' ? light : false,
    media: query,
    onchange: null,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
    dispatchEvent: () => false,
  }));
}

async function freshTheme() {
  vi.resetModules();
  return import('../src/core/theme');
}

const root = document.documentElement;

describe('theme', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    root.removeAttribute('data-theme');
    root.style.colorScheme = '';
    root.style.fontSize = '';
  });

  it.each([
    ['a stored light theme', 'light', false, 'light'],
    ['a stored dark theme beats a light system', 'dark', true, 'dark'],
    ['the light system preference without a stored choice', null, true, 'light'],
    ['a broken stored value follows the system', 'blue', true, 'light'],
    ['dark otherwise', null, false, 'dark'],
  ])('starts with %s', async (_case, stored, light, expected) => {
    if (stored) localStorage.setItem('orbeline.theme', stored);
    systemPrefersLight(light);
    const { useTheme } = await freshTheme();
    expect(useTheme.getState().theme).toBe(expected);
    // Applied as the module loads, before anything renders.
    expect(root.getAttribute('data-theme')).toBe(expected);
    expect(root.style.colorScheme).toBe(expected);
  });

  it('toggle and set store, apply and re-render', async () => {
    systemPrefersLight(false);
    const { useTheme } = await freshTheme();
    function Probe() {
      const theme = useTheme((s) => s.theme);
      const toggle = useTheme((s) => s.toggle);
      return <button onClick={toggle}>{theme}</button>;
    }
    render(<Probe />);
    await userEvent.click(screen.getByRole('button'));
    expect(screen.getByRole('button')).toHaveTextContent('light');
    expect(localStorage.getItem('orbeline.theme')).toBe('light');
    expect(root.getAttribute('data-theme')).toBe('light');
    useTheme.getState().set('dark');
    expect(await screen.findByText('dark')).toBeInTheDocument();
    expect(localStorage.getItem('orbeline.theme')).toBe('dark');
  });
});

describe('text size', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    root.style.fontSize = '';
  });

  it.each([
    ['120%', '120%'],
    ['115%', '100%'],
    ['', '100%'],
    [null, '100%'],
  ])('stored %j restores as %j', async (stored, expected) => {
    if (stored !== null) localStorage.setItem('vorn:font-scale', stored);
    const { storedTextSize } = await freshTheme();
    expect(storedTextSize()).toBe(expected);
  });

  it('applies to the root element even when storage refuses the write', async () => {
    const { applyTextSize, TEXT_SIZES } = await freshTheme();
    expect(TEXT_SIZES.map((s) => s.value)).toEqual(['90%', '100%', '110%', '120%', '130%']);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => applyTextSize('130%')).not.toThrow();
    expect(root.style.fontSize).toBe('130%');
  });
});
