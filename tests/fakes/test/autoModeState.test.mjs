import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { startFakeBackend } from '../backend.mjs';

describe('Auto Mode reports on the fake backend', () => {
  it('keeps reports, answers stop once when told to and lists stop requests from elsewhere', async (t) => {
    const backend = await startFakeBackend({ scenario: { autoMode: { stopOnReport: ['run/2'] } } });
    t.after(() => backend.close());
    const call = async (method, path, body) => {
      const res = await fetch(backend.url + path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
      return res.json();
    };
    assert.deepEqual(await call('POST', '/state/auto-mode/run-1/report', { phase: 'running' }), { ok: true, stop: false });
    assert.deepEqual(await call('POST', `/state/auto-mode/${encodeURIComponent('run/2')}/report`, { phase: 'running' }), { ok: true, stop: true });
    assert.deepEqual(await call('POST', `/state/auto-mode/${encodeURIComponent('run/2')}/report`, { phase: 'halted' }), { ok: true, stop: false });
    assert.deepEqual((await call('GET', '/state/auto-mode')).runs.map((r) => [r.id, r.phase, r.stop_requested_at]), [['run-1', 'running', undefined], ['run/2', 'halted', undefined]]);
    assert.deepEqual(await call('POST', '/__fake/auto-mode/stop', { id: 'run-1' }), { ok: true });
    const listed = (await call('GET', '/state/auto-mode')).runs[0];
    assert.equal(typeof listed.stop_requested_at, 'number');
    assert.equal((await call('POST', '/state/auto-mode/run-1/report', { phase: 'running' })).stop, true);
    assert.deepEqual((await call('GET', '/__fake/auto-mode')).reports.map((r) => [r.id, r.body.phase]), [
      ['run-1', 'running'], ['run/2', 'running'], ['run/2', 'halted'], ['run-1', 'running'],
    ]);
  });
});
