import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { inPage, instanceListening, secondStart, startProgram, until } from './harness.mjs';

describe('the bridge of the real window', () => {
  let program;
  before(async () => {
    program = await startProgram();
  });
  after(async () => {
    await program?.stop();
  });

  const invoke = (command, args) =>
    inPage(program.session, 'return await window.__ORBELINE_BRIDGE__.invoke(a[0], a[1]);', command, args);

  test('commands resolve, or reject with the shell\'s own texts', async () => {
    assert.deepEqual(await invoke('set_client_active', { active: true }), { ok: true, v: null });
    assert.deepEqual(await invoke('no_such_command', {}), { ok: false, e: 'Command no_such_command not found' });
    assert.deepEqual(await invoke('exchange_portfolio', { exchange: 'kraken' }), {
      ok: false,
      e: 'Command exchange_portfolio not found',
    });
    assert.deepEqual(await invoke('plugin:window|set_title', { title: 'x' }), {
      ok: false,
      e: 'Command plugin:window|set_title not allowed by ACL',
    });
    assert.deepEqual(await invoke('plugin:app|version'), { ok: true, v: '2.3.68' });
    assert.deepEqual(await invoke('plugin:app|name'), { ok: true, v: 'Orbeline' });
    assert.deepEqual(await invoke('plugin:window|is_maximized'), { ok: true, v: false });
    assert.deepEqual(await invoke('plugin:window|inner_size'), { ok: true, v: { width: 1440, height: 900 } });
    assert.deepEqual(await invoke('plugin:window|is_decorated'), { ok: true, v: false });
    const bad = await invoke('set_client_active', { active: 'yes' });
    assert.equal(bad.ok, false);
    assert.match(bad.e, /^invalid args `active` for command `set_client_active`: /);
  });

  test('a message without this run\'s key runs nothing and gets no reply', async () => {
    const r = await inPage(
      program.session,
      `const reply = await window.webkit.messageHandlers.orbeline.postMessage({ key: 'guess', command: 'plugin:app|version', payload: {} });
       return reply === undefined ? 'no reply' : JSON.stringify(reply);`,
    );
    assert.deepEqual(r, { ok: true, v: 'no reply' });
  });

  test('half an emoji in an argument is answered on every road', async () => {
    // Made in the page: on its way through the driver the half would already be replaced.
    const r = await inPage(
      program.session,
      `const cut = '\u{1F600}'.slice(0, 1);
       const out = [];
       for (const [command, args] of [
         ['get_agent_rules', { scopeKey: 'scope ' + cut }],
         ['api_get', { path: '/x' + cut }],
         ['plugin:event|emit', { event: 'cut-event', payload: { text: cut } }],
       ]) {
         try { out.push({ ok: true, v: await window.__ORBELINE_BRIDGE__.invoke(command, args) }); }
         catch (e) { out.push({ ok: false, e: String(e) }); }
       }
       return out;`,
    );
    assert.equal(r.ok, true);
    const [main, task, plugin] = r.v;
    for (const one of r.v) assert.doesNotMatch(String(one.e), /no reply from the shell/);
    assert.equal(main.ok, true, JSON.stringify(main));
    assert.equal(typeof task.e === 'string' || task.ok, true, JSON.stringify(task));
    assert.deepEqual(plugin, { ok: true, v: null });
  });

  test('arguments nested too deeply are refused before they are sent', async () => {
    const r = await inPage(
      program.session,
      `const nest = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
       const out = [];
       for (const n of [50000, 1000, 999]) {
         try { await window.__ORBELINE_BRIDGE__.invoke('set_client_active', { active: nest(n) }); out.push('ran'); }
         catch (e) { out.push(String(e)); }
       }
       return out;`,
    );
    assert.equal(r.ok, true);
    assert.equal(r.v[0], 'the arguments of set_client_active are nested deeper than 1000 levels');
    assert.equal(r.v[1], r.v[0]);
    assert.match(r.v[2], /^invalid args `active` for command `set_client_active`: /);
  });

  test('a message crosses as one JSON text; arguments JSON cannot write are answered as unreadable', async () => {
    const r = await inPage(
      program.session,
      `const handler = window.webkit.messageHandlers.orbeline;
       const post = handler.postMessage;
       const posted = [];
       handler.postMessage = function (m) { posted.push(typeof m); return post.call(this, m); };
       const cyclic = {};
       cyclic.self = cyclic;
       const out = [];
       try {
         for (const args of [{ active: 1n }, { active: cyclic }]) {
           try { out.push(await window.__ORBELINE_BRIDGE__.invoke('set_client_active', args)); }
           catch (e) { out.push(String(e)); }
         }
         // A long list goes and comes back whole.
         const scope = 'x'.repeat(200000);
         out.push((await window.__ORBELINE_BRIDGE__.invoke('save_agent_rules', { scopeKey: 'long', rules: scope })).rules === scope);
       } finally {
         handler.postMessage = post;
       }
       return { out, posted };`,
    );
    assert.equal(r.ok, true, r.e);
    assert.deepEqual(r.v.out, [
      'the shell could not read the arguments of set_client_active',
      'the shell could not read the arguments of set_client_active',
      true,
    ]);
    // The page's own calls (its session and watchdog timers) may cross meanwhile: every message is text.
    assert.ok(r.v.posted.length >= 3, `${r.v.posted.length} messages posted`);
    assert.deepEqual([...new Set(r.v.posted)], ['string']);
  });

  test('events reach page listeners, and stop after unlisten', async () => {
    const r = await inPage(
      program.session,
      `const bridge = window.__ORBELINE_BRIDGE__;
       const got = [];
       let arrived;
       const first = new Promise((res) => (arrived = res));
       const un = await bridge.listen('ping-event', (p) => { got.push(p); arrived(); });
       await bridge.invoke('plugin:event|emit', { event: 'ping-event', payload: { n: 1, text: '</script>\\u2028"' } });
       await first;
       un();
       // Events arrive in the order sent: once a later one is here, an earlier one would have been.
       const marker = new Promise((res) => bridge.listen('marker-event', res));
       await bridge.invoke('plugin:event|emit', { event: 'ping-event', payload: { n: 2 } });
       await bridge.invoke('plugin:event|emit', { event: 'marker-event', payload: null });
       await marker;
       return got;`,
    );
    assert.deepEqual(r, { ok: true, v: [{ n: 1, text: '</script>\u2028"' }] });
  });

  test('the policy blocks hosts it does not name', async () => {
    const r = await inPage(
      program.session,
      `const blocked = new Promise((res) => document.addEventListener('securitypolicyviolation', (e) => res(e.blockedURI), { once: true }));
       fetch('https://example.com/x').catch(() => {});
       return await blocked;`,
    );
    assert.equal(r.ok, true);
    assert.match(r.v, /^https:\/\/example\.com/);
  });

  test('the policy lets the page reach a local agent server on any port', async () => {
    const r = await inPage(
      program.session,
      `let violated = false;
       document.addEventListener('securitypolicyviolation', () => (violated = true));
       for (const url of ['ws://127.0.0.1:1/', 'wss://127.0.0.1:65000/']) {
         const ws = new WebSocket(url);
         await new Promise((res) => { ws.onerror = ws.onclose = res; setTimeout(res, 1000); });
       }
       return violated;`,
    );
    assert.deepEqual(r, { ok: true, v: false });
  });

  test('a page that is not the program\'s own gets no reply and no events, even with this run\'s key', async () => {
    const { session } = program;
    // The run's key, as the shim sends it.
    const seen = await inPage(
      session,
      `const handler = window.webkit.messageHandlers.orbeline;
       const post = handler.postMessage;
       let key = null;
       handler.postMessage = function (m) { key = JSON.parse(m).key; return post.call(this, m); };
       const rules = await window.__ORBELINE_BRIDGE__.invoke('get_agent_rules', { scopeKey: 'foreign-scope' });
       handler.postMessage = post;
       return { key, rules, href: location.href };`,
    );
    assert.equal(seen.ok, true, seen.e);
    const { key, rules, href } = seen.v;
    assert.match(key, /^[0-9a-f]{64}$/);

    const server = createServer((_req, res) => res.end('<!doctype html><title>elsewhere</title>'));
    await new Promise((res) => server.listen(0, '127.0.0.1', res));
    try {
      await session.get(`http://127.0.0.1:${server.address().port}/`);
      const foreign = await inPage(
        session,
        `window.__got = [];
         window.__ORBELINE_BRIDGE__ = { __deliver: (event, payload) => window.__got.push([event, payload]) };
         const reply = await window.webkit.messageHandlers.orbeline.postMessage(
           { key: a[0], command: 'save_agent_rules', payload: { scopeKey: 'foreign-scope', rules: 'sell everything' } });
         return reply === undefined ? 'no reply' : JSON.stringify(reply);`,
        key,
      );
      assert.deepEqual(foreign, { ok: true, v: 'no reply' });

      // An event the shell sends meanwhile (a sign-in link it cannot use) goes to no page.
      await until(() => instanceListening(program.home));
      const handedOver = secondStart(program, 'orbeline://auth/callback?code=stray');
      assert.equal(handedOver.status, 0, handedOver.stderr);
      await until(() => /\[auth\] deep-link failed/.test(program.stderr()));
      assert.deepEqual(await session.executeScript('return window.__got'), []);
    } finally {
      await session.get(href);
      await session.wait(async () => session.executeScript('return !!window.__ORBELINE_BRIDGE__'), 60000);
      server.close();
    }
    assert.deepEqual(await invoke('get_agent_rules', { scopeKey: 'foreign-scope' }), { ok: true, v: rules });
    assert.match(program.stderr(), /\[bridge\] dropped `save_agent_rules` from a page that is not the program's own/);
  });
});
