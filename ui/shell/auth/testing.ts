import type { AuthDeps, IdentityPort, IdentityUser } from "./deps";
import type { Point } from "../appearance/wavePath";

/** An in-memory identity service and meeting service for exercising the account state. */
export class FakeIdentity implements IdentityPort {
  readonly accounts = new Map<string, { password: string; user: { email: string; displayName: string | null } }>();
  readonly tokens = new Map<string, string>();
  current: IdentityUser | null = null;
  private listeners = new Set<(u: IdentityUser | null) => void>();
  calls: string[] = [];

  onStateChange(listener: (u: IdentityUser | null) => void) {
    this.listeners.add(listener);
    const restored = this.current;
    queueMicrotask(() => listener(restored));
    return () => this.listeners.delete(listener);
  }
  private set(user: IdentityUser | null) {
    this.current = user;
    for (const l of this.listeners) l(user);
  }
  async signInWithPassword(email: string, password: string) {
    this.calls.push(`signIn ${email}`);
    const account = this.accounts.get(email);
    if (!account || account.password !== password) throw Object.assign(new Error("x"), { code: "auth/invalid-credential" });
    this.set(account.user);
  }
  async createAccount(email: string, password: string) {
    this.calls.push(`create ${email}`);
    if (this.accounts.has(email)) throw Object.assign(new Error("x"), { code: "auth/email-already-in-use" });
    const user = { email, displayName: null as string | null };
    this.accounts.set(email, { password, user });
    this.set(user);
    return user;
  }
  async setDisplayName(user: IdentityUser, name: string) {
    this.calls.push(`name ${name}`);
    (user as { displayName: string | null }).displayName = name;
  }
  async refreshToken() {
    this.calls.push("refresh");
  }
  async signInWithCustomToken(token: string) {
    this.calls.push(`custom ${token}`);
    const email = this.tokens.get(token);
    if (!email) throw Object.assign(new Error("x"), { code: "auth/invalid-custom-token" });
    this.set({ email, displayName: null });
  }
  async signInWithGooglePopup() {
    this.calls.push("popup");
    throw Object.assign(new Error("closed"), { code: "auth/popup-closed-by-user" });
  }
  async signOut() {
    this.calls.push("signOut");
    this.set(null);
  }
}

export interface FakeDeps extends AuthDeps {
  identity: FakeIdentity;
  opened: string[];
  exchanged: string[];
  transitions: Point[];
  emitLinks: (urls: readonly unknown[]) => void;
}

export function fakeDeps(over: Partial<Omit<AuthDeps, "identity">> = {}): FakeDeps {
  const identity = new FakeIdentity();
  const handlers = new Set<(urls: readonly unknown[]) => void>();
  const deps: FakeDeps = {
    identity,
    opened: [],
    exchanged: [],
    transitions: [],
    emitLinks: (urls) => handlers.forEach((h) => h(urls)),
    me: async () => ({ email: identity.current?.email ?? null, first_name: null, last_name: null }),
    exchangeDesktopCode: async (code) => {
      deps.exchanged.push(code);
      const token = `tok-${code}`;
      identity.tokens.set(token, "google@x.es");
      return { custom_token: token, email: "google@x.es" };
    },
    inHost: () => false,
    openUrl: async (url) => {
      deps.opened.push(url);
    },
    siteBaseUrl: "https://site.test",
    launchLinks: async () => null,
    watchDeepLinks: (handler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
    startAnalytics: () => {},
    transition: (origin, update) => {
      deps.transitions.push(origin);
      update();
    },
    ...over,
  };
  return deps;
}
