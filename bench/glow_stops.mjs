// The sign-in screen's glows (frontend/src/styles/components.css) are drawn as radial gradients
// whose stops are the profiles of a disc (orb) and of linear cones (aurora) blurred by a Gaussian, as
// `filter: blur()` drew them. This prints those stops: linear between stops, within TOL of the
// blurred profile. usage: node bench/glow_stops.mjs

// Radial profile of a radially symmetric alpha f(r) blurred by a Gaussian of deviation s.
function blurred(f, s, r) {
  const h = 2, n = Math.ceil(4 * s / h);
  let sum = 0, wsum = 0;
  for (let i = -n; i <= n; i++) {
    const dx = i * h, gx = Math.exp(-(dx * dx) / (2 * s * s));
    for (let j = -n; j <= n; j++) {
      const dy = j * h, g = gx * Math.exp(-(dy * dy) / (2 * s * s));
      sum += g * f(Math.hypot(r + dx, dy));
      wsum += g;
    }
  }
  return sum / wsum;
}
function stops(f, s, rmax, tol) {
  const p = [];
  for (let r = 0; r <= rmax; r++) p.push(blurred(f, s, r));
  const out = [0];
  let a = 0;
  while (a < rmax) {
    let b = a + 1;
    for (let c = a + 2; c <= rmax; c++) {
      let ok = true;
      for (let k = a + 1; k < c; k++) {
        const lin = p[a] + (p[c] - p[a]) * (k - a) / (c - a);
        if (Math.abs(lin - p[k]) > tol) { ok = false; break; }
      }
      if (!ok) break;
      b = c;
    }
    out.push(b); a = b;
  }
  return out.map((r) => [r, p[r]]);
}
const fmt = (x) => Number(x.toFixed(4)).toString();
const TOL = 0.0012;
// Orbs: a disc of radius R, alpha a, blurred by 90px.
for (const [name, R, a] of [['a', 230, 0.32], ['b', 210, 0.18]]) {
  const rmax = R + 300;
  const st = stops((r) => (r <= R ? 1 : 0), 90, rmax, TOL / a);
  console.log(`orb ${name} (${rmax}px):`, st.map(([r, v]) => `rgb(var(--accent-rgb) / ${fmt(a * v)}) ${r}px`).join(', '));
}
// Aurora: cones alpha a falling to 0 at P% of the ray L, blurred by 70px (nominal 1440 x 900 window).
for (const [pos, L, P, a] of [['25% 30%', 1244.6, 0.45, 0.28], ['75% 25%', 1296.6, 0.45, 0.16], ['50% 80%', 1207.5, 0.5, 0.12]]) {
  const R = P * L, rmax = Math.ceil(R + 4 * 70);
  const st = stops((r) => Math.max(0, 1 - r / R), 70, rmax, TOL / a);
  console.log(`aurora ${pos}:`, st.map(([r, v]) => `rgb(var(--accent-rgb) / ${fmt(a * v)}) ${fmt((100 * r) / L)}%`).join(', '));
}
