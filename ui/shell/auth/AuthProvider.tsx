import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { failureText } from "../../api/errors";
import type { Point } from "../appearance/wavePath";
import { newBrowserState, SignInLinkIntake, type SignInLink } from "./deepLink";
import type { AuthDeps, IdentityUser, Profile } from "./deps";
import { signInMessage } from "./messages";

export interface AccountState {
  firebaseUser: IdentityUser | null;
  profile: Profile | null;
  loading: boolean;
  error: string | null;
  waitingForBrowser: boolean;
  linkToConfirm: { email: string } | null;
}

export interface Account extends AccountState {
  signIn: (email: string, password: string, origin?: Point) => Promise<void>;
  signUp: (email: string, password: string, name: string | null, origin?: Point) => Promise<void>;
  signInWithGoogle: (origin?: Point) => Promise<void>;
  cancelBrowserSignIn: () => void;
  confirmLink: (origin?: Point) => Promise<void>;
  rejectLink: () => void;
  signOut: (origin?: Point) => Promise<void>;
}

const AuthContext = createContext<Account | null>(null);

const INITIAL: AccountState = {
  firebaseUser: null,
  profile: null,
  loading: true,
  error: null,
  waitingForBrowser: false,
  linkToConfirm: null,
};

function windowCentre(): Point {
  return { x: window.innerWidth / 2, y: window.innerHeight / 2 };
}

export function AuthProvider({ deps, children }: { deps: AuthDeps; children: ReactNode }) {
  const [state, setState] = useState<AccountState>(INITIAL);
  const patch = useCallback((change: Partial<AccountState>) => setState((s) => ({ ...s, ...change })), []);

  const user = useRef<IdentityUser | null>(null);
  const lastSignedIn = useRef<boolean | undefined>(undefined);
  const origin = useRef<Point | null>(null);
  const pendingState = useRef<string | null>(null);
  const linkToken = useRef<string | null>(null);
  // Codes handled during the page's life: the system may deliver one link several times.
  const intake = useRef(new SignInLinkIntake());

  // Fetches the service profile for `forUser`. A reply that arrives after the user changed belongs
  // to somebody else and is dropped; among fetches for the same user the last to finish wins.
  const fetchProfile = useCallback(
    async (forUser: IdentityUser) => {
      try {
        const profile = await deps.me();
        if (user.current === forUser) patch({ profile });
      } catch (error) {
        if (user.current === forUser) patch({ error: `No se pudo sincronizar con el servidor: ${failureText(error)}` });
      }
    },
    [deps, patch],
  );

  /** Clears the error, remembers where the transition should start, and turns a failure into its message. */
  const signInAction = useCallback(
    async (from: Point | undefined, run: () => Promise<void>) => {
      origin.current = from ?? null;
      patch({ error: null });
      try {
        await run();
      } catch (error) {
        patch({ error: signInMessage(error) });
      }
    },
    [patch],
  );

  const deliver = useCallback(
    (link: SignInLink) => {
      patch({ waitingForBrowser: false });
      if (user.current !== null) return;
      const pending = pendingState.current;
      pendingState.current = null;
      void signInAction(undefined, async () => {
        const reply = await deps.exchangeDesktopCode(link.code);
        if (pending !== null && link.state === pending) {
          await deps.identity.signInWithCustomToken(reply.custom_token);
        } else {
          linkToken.current = reply.custom_token;
          patch({ linkToConfirm: { email: reply.email } });
        }
      });
    },
    [deps, patch, signInAction],
  );

  useEffect(() => {
    let firstHandled = false;
    const stopIdentity = deps.identity.onStateChange((next) => {
      const signedIn = next !== null;
      const apply = () => {
        setState((s) => ({ ...s, firebaseUser: next, profile: null }));
      };
      if (lastSignedIn.current !== undefined && lastSignedIn.current !== signedIn) {
        deps.transition(origin.current ?? windowCentre(), () => flushSync(apply));
      } else {
        apply();
      }
      lastSignedIn.current = signedIn;
      origin.current = null;
      // The user is known at once even when the transition applies the change a frame later.
      user.current = next;
      const profileDone = next ? fetchProfile(next) : Promise.resolve();
      if (!firstHandled) {
        firstHandled = true;
        void profileDone.then(() => patch({ loading: false }));
      }
    });

    let stopLinks: (() => void) | null = null;
    if (deps.inHost()) {
      const handle = (texts: readonly unknown[] | null) => {
        for (const link of intake.current.take(texts ?? [])) deliver(link);
      };
      deps.launchLinks().then(handle, () => undefined);
      stopLinks = deps.watchDeepLinks(handle);
    }
    deps.startAnalytics();

    return () => {
      stopIdentity();
      stopLinks?.();
    };
  }, [deps, deliver, fetchProfile, patch]);

  const signIn = useCallback(
    (email: string, password: string, from?: Point) =>
      signInAction(from, () => deps.identity.signInWithPassword(email, password)),
    [deps, signInAction],
  );

  const signUp = useCallback(
    (email: string, password: string, name: string | null, from?: Point) =>
      signInAction(from, async () => {
        const created = await deps.identity.createAccount(email, password);
        if (name === null) return;
        await deps.identity.setDisplayName(created, name);
        // Same user object, new name: publish it so the shell names the user at once.
        setState((s) => ({ ...s }));
        // The service reads the name from the token, so it needs one minted after the rename.
        await deps.identity.refreshToken(created);
        await fetchProfile(created);
      }),
    [deps, fetchProfile, signInAction],
  );

  const signInWithGoogle = useCallback(
    (from?: Point) =>
      signInAction(from, async () => {
        if (!deps.inHost()) {
          await deps.identity.signInWithGooglePopup();
          return;
        }
        const browserState = newBrowserState();
        pendingState.current = browserState;
        linkToken.current = null;
        patch({ linkToConfirm: null });
        await deps.openUrl(`${deps.siteBaseUrl}/entrar?desde=app&state=${browserState}`);
        patch({ waitingForBrowser: true });
      }),
    [deps, patch, signInAction],
  );

  const cancelBrowserSignIn = useCallback(() => {
    pendingState.current = null;
    patch({ waitingForBrowser: false });
  }, [patch]);

  const confirmLink = useCallback(
    (from?: Point) =>
      signInAction(from, async () => {
        const token = linkToken.current;
        linkToken.current = null;
        patch({ linkToConfirm: null });
        if (token !== null) await deps.identity.signInWithCustomToken(token);
      }),
    [deps, patch, signInAction],
  );

  const rejectLink = useCallback(() => {
    linkToken.current = null;
    patch({ linkToConfirm: null });
  }, [patch]);

  const signOut = useCallback(
    (from?: Point) => signInAction(from, () => deps.identity.signOut()),
    [deps, signInAction],
  );

  const value = useMemo<Account>(
    () => ({
      ...state,
      signIn,
      signUp,
      signInWithGoogle,
      cancelBrowserSignIn,
      confirmLink,
      rejectLink,
      signOut,
    }),
    [state, signIn, signUp, signInWithGoogle, cancelBrowserSignIn, confirmLink, rejectLink, signOut],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): Account {
  const account = useContext(AuthContext);
  if (!account) throw new Error("useAuth fuera de AuthProvider");
  return account;
}
