import type { DesktopExchangeReply, Profile } from "../../api/types";
import type { Point } from "../appearance/wavePath";

export type { Profile };

/** What the account state reads of an identity user. */
export interface IdentityUser {
  readonly email: string | null;
  readonly displayName: string | null;
}

/** The identity service operations the account state relies on. */
export interface IdentityPort {
  /** Called once with the restored user after start, then at every sign-in and sign-out. */
  onStateChange(listener: (user: IdentityUser | null) => void): () => void;
  signInWithPassword(email: string, password: string): Promise<void>;
  /** Creates the account and signs it in; answers the new user. */
  createAccount(email: string, password: string): Promise<IdentityUser>;
  setDisplayName(user: IdentityUser, name: string): Promise<void>;
  /** Renews the user's ID token now, whatever its age. */
  refreshToken(user: IdentityUser): Promise<void>;
  signInWithCustomToken(token: string): Promise<void>;
  signInWithGooglePopup(): Promise<void>;
  signOut(): Promise<void>;
}

/** Everything the account state talks to, so it can run against stand-ins in tests. */
export interface AuthDeps {
  identity: IdentityPort;
  me(): Promise<Profile>;
  exchangeDesktopCode(code: string): Promise<DesktopExchangeReply>;
  inHost(): boolean;
  openUrl(url: string): Promise<void>;
  siteBaseUrl: string;
  launchLinks(): Promise<readonly unknown[] | null>;
  /** Subscribes to links opened while running; the remover also works before registration completes. */
  watchDeepLinks(handler: (urls: readonly unknown[]) => void): () => void;
  startAnalytics(): void;
  /** Shows `update` (which changes the DOM synchronously) with the wave from `origin`. */
  transition(origin: Point, update: () => void): void;
}
