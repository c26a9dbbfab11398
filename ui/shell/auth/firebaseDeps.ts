import {
  createUserWithEmailAndPassword,
  GoogleAuthProvider,
  onAuthStateChanged,
  signInWithCustomToken,
  signInWithEmailAndPassword,
  signInWithPopup,
  signOut,
  updateProfile,
  type User,
} from "firebase/auth";
import { api } from "../../api/catalogue";
import { identityConfig, siteBaseUrl } from "../../api/config";
import { identityApp, identityAuth } from "../../api/identity";
import { isInHost } from "../bridge/host";
import { launchLinks, onDeepLink, openUrl } from "../bridge/links";
import { whileWanted } from "../bridge/events";
import { waveTransition } from "../appearance/waveTransition";
import type { AuthDeps, IdentityPort, IdentityUser } from "./deps";

// Users handed out by this port are always the SDK's own objects.
const sdkUser = (user: IdentityUser): User => user as User;

const identity: IdentityPort = {
  onStateChange: (listener) => onAuthStateChanged(identityAuth(), listener),
  signInWithPassword: async (email, password) => {
    await signInWithEmailAndPassword(identityAuth(), email, password);
  },
  createAccount: async (email, password) => (await createUserWithEmailAndPassword(identityAuth(), email, password)).user,
  setDisplayName: (user, displayName) => updateProfile(sdkUser(user), { displayName }),
  refreshToken: async (user) => {
    await sdkUser(user).getIdToken(true);
  },
  signInWithCustomToken: async (token) => {
    await signInWithCustomToken(identityAuth(), token);
  },
  signInWithGooglePopup: async () => {
    const provider = new GoogleAuthProvider();
    provider.setCustomParameters({ prompt: "select_account" });
    await signInWithPopup(identityAuth(), provider);
  },
  signOut: () => signOut(identityAuth()),
};

let analyticsStarted = false;

// Analytics needs Google's servers; builds without a measurement stream never load it.
function startAnalytics(): void {
  const measurementId = identityConfig.measurementId;
  if (analyticsStarted || !measurementId) return;
  analyticsStarted = true;
  void import("firebase/analytics")
    .then(async ({ getAnalytics, isSupported }) => {
      if (await isSupported()) getAnalytics(identityApp());
    })
    .catch((error: unknown) => console.warn("No se pudo iniciar la analítica", error));
}

export const firebaseAuthDeps: AuthDeps = {
  identity,
  me: () => api.me(),
  exchangeDesktopCode: (code) => api.exchangeDesktopCode(code),
  inHost: isInHost,
  openUrl,
  siteBaseUrl,
  launchLinks,
  watchDeepLinks: (handler) => whileWanted(onDeepLink(handler)),
  startAnalytics,
  transition: (origin, update) => void waveTransition(origin, update),
};
