// The header's model dropdown on catalogues the page can only partly read, against the fake
// backend: the readable models are listed, and the user's pins are not given up for a model that
// may only have been unreadable.
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';

let backend: FakeBackend;
let m: typeof import('../src/account/models');
let picker: typeof import('../src/account/ModelPicker');
let backendModule: typeof import('../src/core/backend');
let warn: ReturnType<typeof vi.spyOn>;

const record = (id: string, display: string, extra: object = {}) => ({ id, display, company: 'openai', cloud: 'c', description: `${display} text`, sortOrder: 1, ...extra });
const nested = (depth: number): unknown => (depth === 0 ? 'x' : { deeper: nested(depth - 1) });
const PINS = ['gpt-6', 'grok-5'];

beforeAll(async () => {
  backend = await startFakeBackend();
});
afterAll(() => backend.close());

beforeEach(async () => {
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
  vi.resetModules();
  m = await import('../src/account/models');
  picker = await import('../src/account/ModelPicker');
  backendModule = await import('../src/core/backend');
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  backendModule.setCurrentUserEmail(null);
  vi.restoreAllMocks();
});

const pinPosts = () => backend.requests().filter((r) => r.method === 'POST' && r.path === '/state/model-pins');
const reports = () => warn.mock.calls.filter((c: unknown[]) => String(c[0]).includes('unreadable'));

describe('the model dropdown on a catalogue it cannot fully read', () => {
  // models sent, the menu's rows, reports; the pins and the chosen model are kept in every row
  it.each([
    ['null items, wrong types, deep nesting and extra members: the readable models listed',
      [null, 7, { display: 'No id' }, record('gpt-6', 'GPT-6', { extra: nested(400), sortOrder: 'first' }), record('o5', 'O5')], ['GPT-6'], 1],
    ['nothing readable: the catalogue stays as it was', [null, 'gpt-6', { id: 5 }], [], 1],
    ['50,000 models, the pinned one far down: no hang, the pin kept',
      // The filler rows carry only an id: full rows made a 6 MB answer that a busy machine could not
      // fetch within the catalogue's time limit.
      [record('gpt-6', 'GPT-6'), ...Array.from({ length: 50_000 }, (_, i) => ({ id: `m-${i}` })), record('grok-5', 'Grok 5')], ['GPT-6'], 0],
  ])('%s', async (_name, models, rows, reported) => {
    await backend.scenario({ routes: [
      { path: '/llm/models', body: { ok: true, models } },
      { method: 'GET', path: '/state/model-pins', body: { ok: true, pinned: PINS } },
    ] });
    backendModule.setCurrentUserEmail('a@example.com');
    const user = userEvent.setup();
    render(<picker.ModelPicker />);
    await act(() => m.useModelStore.getState().fetchModels());
    await user.click(screen.getByRole('button', { expanded: false }));
    const items = screen.getAllByRole('menuitem').map((e) => e.textContent);
    expect(items.slice(0, -1)).toEqual(rows.map((name) => expect.stringContaining(name)));
    expect(m.useModelStore.getState()).toMatchObject({ pinned: PINS, slug: 'gemini-3.8-flash', defaultSlug: 'gemini-3.8-flash' });
    expect(localStorage.getItem('orbeline.model')).toBeNull();
    expect(pinPosts()).toEqual([]);
    expect(reports()).toHaveLength(reported);
  });
});
