declare global {
  interface Window {
    // Set by the desktop shell's document-start script; absent in a plain browser.
    __ORBELINE_CONFIG__?: { apiBase?: string };
  }
}

export const apiBase: string =
  window.__ORBELINE_CONFIG__?.apiBase ?? import.meta.env.VITE_API_BASE ?? 'https://api.orbeline.app';
