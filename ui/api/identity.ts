// The identity service's SDK, set up once per page.

import { initializeApp, type FirebaseApp } from "firebase/app";
import {
  browserLocalPersistence,
  browserPopupRedirectResolver,
  connectAuthEmulator,
  indexedDBLocalPersistence,
  initializeAuth,
  type Auth,
} from "firebase/auth";
import { isInHost } from "../shell/bridge";
import { identityConfig, identityEmulatorOrigin } from "./config";

interface Identity {
  app: FirebaseApp;
  auth: Auth;
}

let identity: Identity | null = null;

function initialise(): Identity {
  const app = initializeApp(identityConfig);
  // Both windows of the desktop app share the web view's storage, so the signed-in user kept
  // there is seen by either. Inside the host no pop-up resolver is installed: the default one
  // fetches a remote script at start-up under WebKit and waits on it, and the desktop Google
  // sign-in goes through the system browser instead.
  const auth = initializeAuth(app, {
    persistence: [indexedDBLocalPersistence, browserLocalPersistence],
    ...(isInHost() ? {} : { popupRedirectResolver: browserPopupRedirectResolver }),
  });
  if (identityEmulatorOrigin !== null) {
    connectAuthEmulator(auth, identityEmulatorOrigin, { disableWarnings: true });
  }
  return { app, auth };
}

/** The page's identity app (created on first use). */
export function identityApp(): FirebaseApp {
  identity ??= initialise();
  return identity.app;
}

/** The page's identity service handle (created on first use). */
export function identityAuth(): Auth {
  identity ??= initialise();
  return identity.auth;
}

/** The signed-in user's ID token, or null when nobody is signed in. */
export async function currentIdToken(): Promise<string | null> {
  const auth = identityAuth();
  // Right after start-up the SDK is still restoring the saved user; asking earlier would answer
  // "nobody" for a user who is in fact signed in.
  await auth.authStateReady();
  const user = auth.currentUser;
  return user ? user.getIdToken(false) : null;
}
