// What the page was built from: the version it ships as and its 40-digit source revision.
export const BUILD_VERSION: string = __ORBELINE_VERSION__;
export const BUILD_REVISION: string = __ORBELINE_REVISION__;
