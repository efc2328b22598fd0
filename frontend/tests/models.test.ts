// The model store: choice, pins and catalogue, against the fake backend (browser path) and the
// fake shell (desktop path).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend, type FakeRoute } from './support/fakeBackend';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

type Models = typeof import('../src/account/models');
let m: Models;
let backendModule: typeof import('../src/core/backend');
let backend: FakeBackend;

const record = (id: string, company = 'google', display = id) => ({ id, display, company, cloud: 'c', description: `${display} text`, sortOrder: 1 });
const CATALOGUE = [record('claude-sonnet-5', 'anthropic', 'Claude Sonnet 5'), record('gemini-3.8-flash', 'google', 'Gemini 3.8 Flash'), record('gpt-6', 'openai', 'GPT-6')];

beforeAll(async () => {
  backend = await startFakeBackend();
});
afterAll(() => backend.close());

async function load(storage: Record<string, string> = {}) {
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  vi.resetModules();
  m = await import('../src/account/models');
  backendModule = await import('../src/core/backend');
}

async function scenario(account: Record<string, unknown>, routes: FakeRoute[] = []) {
  await backend.scenario({ routes, account });
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
}

const sent = (method: string, path: string) => backend.requests().filter((r) => r.method === method && r.path === path);
const state = () => m.useModelStore.getState();

afterEach(() => vi.restoreAllMocks());

describe('start values', () => {
  it.each([
    ['nothing stored', {}, 'gemini-3.8-flash', ['gemini-3.8-flash']],
    ['the model key first', { 'orbeline.model': 'gpt-6', 'orbeline.model.last': 'grok-5' }, 'gpt-6', ['gemini-3.8-flash']],
    ['the last model otherwise', { 'orbeline.model.last': 'grok-5' }, 'grok-5', ['gemini-3.8-flash']],
    ['pins: texts only, at most five', { 'orbeline.pinned-models': '["a",1,"b","c","d","e","f"]' }, 'gemini-3.8-flash', ['a', 'b', 'c', 'd', 'e']],
    ['pins that are not a list', { 'orbeline.pinned-models': '{"a":1}' }, 'gemini-3.8-flash', ['gemini-3.8-flash']],
    ['pins that do not parse', { 'orbeline.pinned-models': '[a' }, 'gemini-3.8-flash', ['gemini-3.8-flash']],
  ])('%s', async (_case, storage, slug, pinned) => {
    await load(storage);
    expect(state()).toMatchObject({ slug, defaultSlug: slug, pinned, chatSlug: null, models: null, loading: false });
    expect(state().getModels().map((x) => x.display)).toEqual(['Gemini 3.8 Flash']);
  });
});

describe('choosing and pinning', () => {
  beforeEach(() => load());

  it.each([
    ['appends to a short list', ['a', 'b'], 'a', 'c', ['a', 'b', 'c']],
    ['keeps a list that holds it', ['a', 'b'], 'a', 'b', ['a', 'b']],
    ['replaces the active model in a full list', ['a', 'b', 'c', 'd', 'e'], 'c', 'f', ['a', 'b', 'd', 'e', 'f']],
    ['never grows a full list without the active model', ['a', 'b', 'c', 'd', 'e'], 'z', 'f', ['b', 'c', 'd', 'e', 'f']],
  ])('setSlug %s', (_case, pinned, slug, pick, expected) => {
    m.useModelStore.setState({ pinned, slug, defaultSlug: slug });
    state().setSlug(pick);
    expect(state()).toMatchObject({ slug: pick, defaultSlug: pick, pinned: expected });
    expect(localStorage.getItem('orbeline.model')).toBe(pick);
    expect(localStorage.getItem('orbeline.model.last')).toBe(pick);
  });

  it('stores the choice per user, tells listeners in order past a failing one, and the shell', async () => {
    const shell = installFakeShell({ set_model: () => {
      throw 'Command set_model not found';
    } });
    backendModule.setCurrentUserEmail('a@example.com');
    const heard: string[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    m.onModelPicked((s) => heard.push(`1:${s}`));
    const off = m.onModelPicked(() => {
      throw new Error('bad listener');
    });
    m.onModelPicked((s) => heard.push(`3:${s}`));
    state().setSlug('gpt-6');
    expect(heard).toEqual(['1:gpt-6', '3:gpt-6']);
    expect(errors.mock.calls[0]?.[0]).toBe('[modelStore] pick listener failed:');
    expect(shell.calls.map((c) => [c.command, c.args])).toContainEqual(['set_model', { model: 'gpt-6' }]);
    expect(localStorage.getItem(`orbeline.model.${backendModule.userHash('a@example.com')}`)).toBe('gpt-6');
    off();
    backendModule.setCurrentUserEmail(null);
    shell.uninstall();
  });

  it('notes a switch in an open conversation with both display names, once per change', async () => {
    const lines: unknown[] = [];
    m.setChatLineSink(() => ({ hasItems: () => true, push: (item) => lines.push(item) }));
    m.useModelStore.setState({ models: CATALOGUE.map((r) => ({ slug: r.id, display: r.display, provider: r.company, cloud: '', description: '', sortOrder: 1 })) });
    state().setSlug('gpt-6');
    state().setSlug('gpt-6');
    state().setSlug('unknown-model');
    await vi.waitFor(() => expect(lines).toHaveLength(2), WAIT);
    expect(lines).toEqual([
      { id: 'model-switch-1', kind: 'system', text: 'Switched model · Gemini 3.8 Flash → GPT-6' },
      { id: 'model-switch-2', kind: 'system', text: 'Switched model · GPT-6 → unknown-model' },
    ]);
    m.setChatLineSink(null);
  });

  it('togglePin leaves the active model and a full list alone', () => {
    m.useModelStore.setState({ slug: 'a', pinned: ['a', 'b', 'c', 'd', 'e'] });
    state().togglePin('a');
    state().togglePin('f');
    expect(state().pinned).toEqual(['a', 'b', 'c', 'd', 'e']);
    state().togglePin('c');
    state().togglePin('f');
    expect(state().pinned).toEqual(['a', 'b', 'd', 'e', 'f']);
    expect(JSON.parse(localStorage.getItem('orbeline.pinned-models') ?? '[]')).toEqual(['a', 'b', 'd', 'e', 'f']);
  });

  it.each([
    ['the conversation model while no catalogue is known', null, 'gpt-6', 'gpt-6', 'gpt-6'],
    ['the default for a model the catalogue lacks', CATALOGUE, 'retired', 'gemini-3.8-flash', 'retired'],
    ['the default with no conversation', CATALOGUE, null, 'gemini-3.8-flash', null],
  ])('showChatModel picks %s', (_case, catalogue, chat, slug, chatSlug) => {
    if (catalogue) m.useModelStore.setState({ models: catalogue.map((r) => ({ slug: r.id, display: r.display, provider: r.company, cloud: '', description: '', sortOrder: 1 })) });
    state().showChatModel(chat);
    expect(state()).toMatchObject({ slug, chatSlug });
    state().restoreDefault('claude-sonnet-5');
    expect(state()).toMatchObject({ defaultSlug: 'claude-sonnet-5', slug: chatSlug === null ? 'claude-sonnet-5' : slug === 'gpt-6' ? 'gpt-6' : 'retired' });
  });
});

describe('catalogue and pins from the backend', () => {
  beforeEach(() => load());
  afterEach(() => backendModule.setCurrentUserEmail(null));

  it('loads the catalogue in its order, drops missing pins and moves a missing default', async () => {
    await scenario({ models: CATALOGUE, pins: [] });
    backendModule.setCurrentUserEmail('a@example.com');
    m.useModelStore.setState({ pinned: ['gpt-6', 'retired', 'claude-sonnet-5'], slug: 'retired', defaultSlug: 'retired' });
    await state().fetchModels();
    expect(state().models?.map((x) => x.slug)).toEqual(['claude-sonnet-5', 'gemini-3.8-flash', 'gpt-6']);
    expect(state().models?.[0]).toEqual({ slug: 'claude-sonnet-5', display: 'Claude Sonnet 5', provider: 'anthropic', cloud: 'c', description: 'Claude Sonnet 5 text', sortOrder: 1 });
    expect(state()).toMatchObject({ pinned: ['gpt-6', 'claude-sonnet-5'], defaultSlug: 'gemini-3.8-flash', slug: 'gemini-3.8-flash', loading: false });
    await vi.waitFor(() => expect(sent('POST', '/state/model-pins').at(-1)?.body).toEqual({ pinned: ['gpt-6', 'claude-sonnet-5'] }), WAIT);
  });

  it.each([
    ['not ok', { ok: false, models: [] }],
    ['no list', { ok: true, models: 'x' }],
    ['not JSON', 'oops'],
  ])('a catalogue answer that is %s keeps the previous catalogue', async (_case, body) => {
    await scenario({}, [{ path: '/llm/models', body }]);
    m.useModelStore.setState({ models: [] });
    await state().fetchModels();
    expect(state()).toMatchObject({ models: [], loading: false });
  });

  it('an unreachable backend leaves the built-in entry', async () => {
    await scenario({}, [{ path: '/llm/models', status: 503, body: { error: 'down' } }]);
    m.useModelStore.setState({ slug: 'gpt-6' });
    await state().fetchModels();
    expect(state()).toMatchObject({ models: null, loading: false, slug: 'gpt-6' });
    expect(state().getModels().map((x) => x.slug)).toEqual(['gemini-3.8-flash']);
  });

  it('without a token nothing is sent', async () => {
    await scenario({});
    localStorage.removeItem('orbeline.auth-token');
    backendModule.setCurrentUserEmail('a@example.com');
    await state().fetchModels();
    state().togglePin('gpt-6');
    expect(state().loading).toBe(false);
    expect(backend.requests()).toEqual([]);
  });

  it.each([
    ['the backend pins replace the local ones', ['gpt-6', 'grok-5'], '["claude-sonnet-5"]', ['gpt-6', 'grok-5'], null],
    ['an empty backend list receives the local pins', [], '["claude-sonnet-5"]', ['claude-sonnet-5'], ['claude-sonnet-5']],
  ])('loadPins: %s', async (_case, remote, local, pinned, pushed) => {
    await scenario({ pins: remote });
    backendModule.setCurrentUserEmail('b@example.com');
    localStorage.setItem(`orbeline.pinned-models.${backendModule.userHash('b@example.com')}`, local);
    await state().loadPins();
    expect(state().pinned).toEqual(pinned);
    if (pushed) await vi.waitFor(() => expect(sent('POST', '/state/model-pins').map((r) => r.body)).toEqual([{ pinned: pushed }]), WAIT);
    else expect(sent('POST', '/state/model-pins')).toEqual([]);
    // Once per user for the page.
    await state().loadPins();
    expect(sent('GET', '/state/model-pins')).toHaveLength(1);
  });

  it('a malformed pins answer keeps the local pins', async () => {
    await scenario({}, [{ path: '/state/model-pins', body: { ok: true, pinned: 'gpt-6' } }]);
    backendModule.setCurrentUserEmail('c@example.com');
    m.useModelStore.setState({ pinned: ['claude-sonnet-5'] });
    await state().loadPins();
    expect(state().pinned).toEqual(['claude-sonnet-5']);
  });

  it('drops a pins answer that arrives for a user who is gone', async () => {
    await scenario({ pins: ['gpt-6'] }, [{ path: '/state/model-pins', held: true, body: { ok: true, pinned: ['gpt-6'] } }]);
    backendModule.setCurrentUserEmail('d@example.com');
    m.useModelStore.setState({ pinned: ['claude-sonnet-5'] });
    const loading = state().loadPins();
    await vi.waitFor(() => expect(sent('GET', '/state/model-pins')).toHaveLength(1), WAIT);
    backendModule.setCurrentUserEmail('e@example.com');
    await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
    await loading;
    expect(state().pinned).toEqual(['claude-sonnet-5']);
  });

  it('on the desktop a catalogue without the default tells the shell the new one', async () => {
    const shell = installFakeShell({
      api_get: (args) => (args?.path === '/llm/models' ? { ok: true, models: [record('gpt-6', 'openai')] } : { ok: true, pinned: [] }),
      api_post: () => ({ ok: true }),
      set_model: () => null,
    });
    backendModule.setCurrentUserEmail('f@example.com');
    await state().fetchModels();
    expect(state()).toMatchObject({ defaultSlug: 'gpt-6', slug: 'gpt-6' });
    expect(shell.calls.filter((c) => c.command === 'set_model').map((c) => c.args)).toEqual([{ model: 'gpt-6' }]);
    shell.uninstall();
  });
});
