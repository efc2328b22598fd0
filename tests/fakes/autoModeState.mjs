// The fake backend's record of Auto Mode runs, kept as state: every report a device sends, and the
// stop requests made "from another device".
//
// Scenario "autoMode": { "stopOnReport": ["run id", ...] }   runs whose next report is answered stop
//
// POST /state/auto-mode/{id}/report   keeps the report; {ok: true, stop} (stop when requested)
// GET  /state/auto-mode               {ok: true, runs: [{id, phase, stop_requested_at?}, ...]}
// Control endpoints (never recorded):
//   GET  /__fake/auto-mode        {reports: [{id, body}, ...]} in arrival order
//   POST /__fake/auto-mode/stop   {id}: a stop requested from elsewhere, answered by the run list
// POST /__fake/reset forgets it too.

export function createAutoModeState(getScenario) {
  let state = fresh();

  function fresh() {
    return { reports: [], runs: new Map(), stopped: new Set() };
  }

  function http(method, path, body) {
    const report = /^\/state\/auto-mode\/([^/]+)\/report$/.exec(path);
    if (method === 'POST' && report) {
      const id = decodeURIComponent(report[1]);
      const b = body && typeof body === 'object' ? body : {};
      state.reports.push({ id, body: b });
      const run = state.runs.get(id) ?? { id };
      run.phase = typeof b.phase === 'string' ? b.phase : 'running';
      state.runs.set(id, run);
      const asked = (getScenario()?.autoMode?.stopOnReport ?? []).includes(id) && !state.stopped.has(id);
      if (asked) state.stopped.add(id);
      return [200, { ok: true, stop: asked || run.stop_requested_at !== undefined }];
    }
    if (method === 'GET' && path === '/state/auto-mode') return [200, { ok: true, runs: [...state.runs.values()] }];
    return undefined;
  }

  const control = {
    'GET /__fake/auto-mode': () => [200, { reports: state.reports }],
    'POST /__fake/auto-mode/stop': (body) => {
      const id = body && typeof body === 'object' && typeof body.id === 'string' ? body.id : '';
      if (!id) return [400, { error: 'id needed' }];
      const run = state.runs.get(id) ?? { id, phase: 'running' };
      run.stop_requested_at = Date.now();
      state.runs.set(id, run);
      return [200, { ok: true }];
    },
  };

  return { http, control, reset: () => (state = fresh()) };
}
