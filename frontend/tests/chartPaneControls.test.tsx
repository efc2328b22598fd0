// The indicator settings editor, the symbol search's sources and cache, the clock offset, and where
// a saved picture went.
import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IndicatorSettings, nextInstanceKey, readParam } from '../src/charts/pane/IndicatorMenu';
import { clearSymbolSearchCache, readHits, searchList, searchSymbols } from '../src/charts/pane/symbolSearch';
import { clockOffset, offsetWithin, resetClockOffset } from '../src/charts/pane/clock';
import { SavedImageNotice } from '../src/charts/pane/PaneMenus';
import { saveImage } from '../src/charts/pane/snapshot';
import { installFakeShell, type FakeShell } from './support/fakeShell';

describe('the indicator settings editor', () => {
  function editor(key: string) {
    const onChange = vi.fn();
    render(<IndicatorSettings indicatorKeyText={key} onChange={onChange} />);
    return onChange;
  }

  it('takes a comma as the decimal mark and commits on Enter, normalised', () => {
    const onChange = editor('bb:20,2:close');
    const [, multiplier] = screen.getAllByRole('textbox');
    fireEvent.change(multiplier!, { target: { value: '2,567' } });
    fireEvent.keyDown(multiplier!, { key: 'Enter' });
    expect(onChange).toHaveBeenLastCalledWith('bb:20,2.57:close');
  });

  it('commits nothing on an Enter that ends an input method composition', () => {
    const onChange = editor('bb:20,2:close');
    const [, multiplier] = screen.getAllByRole('textbox');
    fireEvent.change(multiplier!, { target: { value: '3' } });
    fireEvent.keyDown(multiplier!, { key: 'Enter', keyCode: 229 });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.keyDown(multiplier!, { key: 'Enter' });
    expect(onChange).toHaveBeenLastCalledWith('bb:20,3:close');
  });

  it('reverts an invalid entry when the field is left', () => {
    const onChange = editor('sma:50:close');
    const [period] = screen.getAllByRole('textbox');
    fireEvent.change(period!, { target: { value: '5o' } });
    fireEvent.blur(period!);
    expect(onChange).not.toHaveBeenCalled();
    expect(period).toHaveValue('50');
    fireEvent.change(period!, { target: { value: '5000' } });
    fireEvent.blur(period!);
    expect(onChange).toHaveBeenLastCalledWith('sma:1000:close');
  });

  it('offers the defaults only when the key differs from them', () => {
    editor('rsi:14:close');
    expect(screen.queryByText('Reset to defaults')).toBeNull();
    const onChange = editor('rsi:7:hl2');
    fireEvent.click(screen.getByText('Reset to defaults'));
    expect(onChange).toHaveBeenLastCalledWith('rsi:14:close');
  });

  it.each([['12,5', 12.5], [' 3 ', 3], ['', null], ['1.2.3', null], ['abc', null], ['-', null]])('reads %j as %s', (text, value) => {
    expect(readParam(text)).toBe(value);
  });

  it('adds the first listed period not on the chart yet', () => {
    expect(nextInstanceKey('sma', [])).toBe('sma:20:close');
    expect(nextInstanceKey('ema', ['ema:9:close', 'ema:21:close'])).toBe('ema:50:close');
    expect(nextInstanceKey('sma', ['sma:20:close', 'sma:50:close', 'sma:100:close', 'sma:200:close'])).toBe('sma:20:close');
  });
});

describe('symbol search', () => {
  const calls: string[] = [];
  beforeEach(() => {
    calls.length = 0;
    clearSymbolSearchCache();
  });
  afterEach(() => vi.unstubAllGlobals());

  function answering(byPath: (path: string) => unknown) {
    vi.stubGlobal('fetch', vi.fn(async (url: string) => {
      const path = new URL(url).pathname + new URL(url).search;
      calls.push(path);
      const body = byPath(path);
      return new Response(JSON.stringify(body ?? {}), { status: body === undefined ? 404 : 200 });
    }));
  }

  it('asks the sources in turn, encodes the query and keeps what it found for the page', async () => {
    answering((path) => (path.startsWith('/market/symbols') ? { symbols: ['ETH/USDT', { symbol: 'ETH/BTC', name: 'Ether', kind: 'SPOT' }, 7, { name: 'no symbol' }] } : { symbols: [] }));
    const hits = await searchSymbols({ venue: 'binance' }, 'eth/u&x');
    expect(hits).toEqual([{ symbol: 'ETH/USDT' }, { symbol: 'ETH/BTC', name: 'Ether', kind: 'spot' }]);
    expect(calls).toEqual([
      '/market/binance/symbols?q=eth%2Fu%26x&limit=60',
      '/exchanges/binance/symbols?q=eth%2Fu%26x&limit=60',
      '/market/symbols?q=eth%2Fu%26x',
    ]);
    await searchSymbols({ venue: 'BINANCE' }, 'ETH/U&X');
    expect(calls).toHaveLength(3);
  });

  it('skips the general list for one letter and caches nothing empty', async () => {
    answering(() => ({ symbols: [] }));
    expect(await searchSymbols({ venue: 'binance' }, 'e')).toEqual([]);
    expect(calls).toHaveLength(2);
    await searchSymbols({ venue: 'binance' }, 'e');
    expect(calls).toHaveLength(4);
  });

  it('lists suggestions first for an empty query, else results, else matching suggestions', () => {
    const suggestions = ['BTC/USDT', 'ETH/USDT'];
    expect(searchList('', [{ symbol: 'SOL/USDT' }, { symbol: 'btcusdt' }], suggestions).map((h) => h.symbol)).toEqual(['BTC/USDT', 'ETH/USDT', 'SOL/USDT']);
    expect(searchList('eth', [], suggestions).map((h) => h.symbol)).toEqual(['ETH/USDT']);
    expect(readHits({ symbols: 'nope' })).toEqual([]);
  });
});

describe('the clock offset', () => {
  beforeEach(() => resetClockOffset());
  afterEach(() => vi.unstubAllGlobals());

  it.each([[3 * 3600_000, 3 * 3600_000], [-7 * 3600_000, 0], [null, 0]])('an offset of %s counts as %s', (raw, used) => {
    expect(offsetWithin(raw)).toBe(used);
  });

  it("takes Binance's time, else the backend's Date header", async () => {
    const ahead = 3 * 3600_000;
    vi.stubGlobal('fetch', vi.fn(async (url: string) => (url.endsWith('/api/v3/time')
      ? new Response('{}', { status: 503 })
      : new Response('', { status: 200, headers: { date: new Date(Date.now() + ahead).toUTCString() } }))));
    const offset = await clockOffset();
    // The Date header has whole seconds; half a second is added for that.
    expect(Math.abs(offset - ahead)).toBeLessThan(2_000);
  });
});

describe('saving a chart picture on the desktop', () => {
  let shell: FakeShell | null = null;
  afterEach(() => {
    shell?.uninstall();
    shell = null;
  });
  const canvas = { toDataURL: () => 'data:image/png;base64,iVBORw0KGgo=' } as unknown as HTMLCanvasElement;

  it('saves into the folder the shell chose, says where and opens it', async () => {
    shell = installFakeShell({
      save_share_image: () => ({ path: '/home/ada/Downloads/orbeline-BTC-USDT-1h (2).png', filename: 'orbeline-BTC-USDT-1h (2).png', copied_image: false }),
      reveal_share_media: () => null,
    });
    const saved = await saveImage(canvas, 'orbeline-BTC-USDT-1h.png');
    expect(shell.calls[0]).toEqual({ command: 'save_share_image', args: { dataBase64: 'iVBORw0KGgo=', filename: 'orbeline-BTC-USDT-1h.png', copyImage: false } });
    expect(saved).toEqual({ ok: true, path: '/home/ada/Downloads/orbeline-BTC-USDT-1h (2).png' });
    const onClose = vi.fn();
    render(<SavedImageNotice saved={saved} onClose={onClose} />);
    expect(screen.getByTestId('saved-image-notice')).toHaveTextContent('Saved to /home/ada/Downloads');
    fireEvent.click(screen.getByText('Open folder'));
    expect(shell.calls.at(-1)).toEqual({ command: 'reveal_share_media', args: { path: '/home/ada/Downloads/orbeline-BTC-USDT-1h (2).png' } });
    fireEvent.click(screen.getByLabelText('Close'));
    expect(onClose).toHaveBeenCalled();
  });

  it('says so when the shell could not save, with nothing to open', async () => {
    shell = installFakeShell({ save_share_image: () => { throw 'could not create Downloads folder: Permission denied'; } });
    const saved = await saveImage(canvas, 'orbeline-BTC-USDT-1h.png');
    expect(saved).toEqual({ ok: false, error: 'could not create Downloads folder: Permission denied' });
    render(<SavedImageNotice saved={saved} onClose={() => undefined} />);
    expect(screen.getByRole('alert')).toHaveTextContent('Could not save the picture');
    expect(screen.queryByText('Open folder')).toBeNull();
  });
});
