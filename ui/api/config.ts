// Service endpoints and the identity project, fixed when the interface is built.

const LOCAL_SERVICE = "http://127.0.0.1:8787";

function setting(value: string | undefined, fallback: string): string {
  const trimmed = value?.trim();
  return trimmed ? trimmed : fallback;
}

/** Paths are appended verbatim, so a trailing slash in the setting would double up. */
export function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, "");
}

/** Origin of the meeting service's HTTP API, without a trailing slash. */
export const apiBaseUrl: string = withoutTrailingSlash(setting(import.meta.env.VITE_MIREVO_API_BASE, LOCAL_SERVICE));

/** Origin of the product web site (sign-in page, legal pages), without a trailing slash. */
export const siteBaseUrl: string = withoutTrailingSlash(setting(import.meta.env.VITE_MIREVO_SITE_BASE, LOCAL_SERVICE));

/** The WebSocket counterpart of an HTTP origin: http → ws, https → wss. */
export function liveBaseFor(httpBase: string): string {
  return httpBase.replace(/^http/i, "ws");
}

/** Base URL of the live meeting stream. */
export const liveBaseUrl: string = liveBaseFor(apiBaseUrl);

export interface IdentityConfig {
  apiKey: string;
  authDomain: string;
  projectId: string;
  storageBucket: string;
  messagingSenderId: string;
  appId: string;
  /** Analytics stream; absent in local builds, which therefore never start analytics. */
  measurementId?: string;
}

const env = import.meta.env;

// The local identity stand-in accepts any key and project; these placeholders only have to be stable.
export const identityConfig: IdentityConfig = {
  apiKey: setting(env.VITE_MIREVO_FIREBASE_API_KEY, "mirevo-local-api-key"),
  authDomain: setting(env.VITE_MIREVO_FIREBASE_AUTH_DOMAIN, "127.0.0.1"),
  projectId: setting(env.VITE_MIREVO_FIREBASE_PROJECT_ID, "mirevo-local"),
  storageBucket: setting(env.VITE_MIREVO_FIREBASE_STORAGE_BUCKET, ""),
  messagingSenderId: setting(env.VITE_MIREVO_FIREBASE_MESSAGING_SENDER_ID, ""),
  appId: setting(env.VITE_MIREVO_FIREBASE_APP_ID, ""),
  ...(env.VITE_MIREVO_FIREBASE_MEASUREMENT_ID?.trim()
    ? { measurementId: env.VITE_MIREVO_FIREBASE_MEASUREMENT_ID.trim() }
    : {}),
};

/**
 * Where the identity SDK sends its requests in emulator mode, or null for the real identity
 * service. Defaults to the local meeting service, which serves the identity endpoints itself.
 */
export const identityEmulatorOrigin: string | null = (() => {
  const value = setting(env.VITE_MIREVO_IDENTITY_EMULATOR, apiBaseUrl);
  return value.toLowerCase() === "none" ? null : withoutTrailingSlash(value);
})();
