// The version label sent with feedback. The version and revision themselves are fixed by the build
// (vite defines); without them (a bare test run) the label still has its shape.
declare const __ORBELINE_VERSION__: string | undefined;
declare const __ORBELINE_REVISION__: string | undefined;

const version = typeof __ORBELINE_VERSION__ === 'string' ? __ORBELINE_VERSION__ : '0.0.0';
const revision = typeof __ORBELINE_REVISION__ === 'string' ? __ORBELINE_REVISION__ : '0'.repeat(40);

/** "2.3.68-0577971": the version and the revision's first 7 characters. */
export function appVersionLabel(v = version, r = revision): string {
  return `${v}-${r.slice(0, 7)}`;
}
