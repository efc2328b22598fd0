import { BUILD_REVISION, BUILD_VERSION } from '../../core/buildInfo';

/** "2.3.68-0577971": the version and the revision's first 7 characters. */
export function appVersionLabel(version = BUILD_VERSION, revision = BUILD_REVISION): string {
  return `${version}-${revision.slice(0, 7)}`;
}
