/** A one-time sign-in code delivered through a `mirevo://auth?code=…&state=…` link. */
export interface SignInLink {
  code: string;
  state: string | null;
}

/** Parses one URL text; null for anything that is not a sign-in link. */
export function parseSignInLink(text: string): SignInLink | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  // Custom schemes keep their host in `host` ("mirevo://auth?…"); lower-case it as browsers do.
  if (url.protocol !== "mirevo:" || url.host.toLowerCase() !== "auth") return null;
  const code = url.searchParams.get("code");
  if (!code) return null;
  return { code, state: url.searchParams.get("state") };
}

/**
 * Remembers every code handled during the page's life, because the system may hand the same link
 * over more than once (at launch and as an event, or twice on a double click).
 */
export class SignInLinkIntake {
  private readonly seen = new Set<string>();

  /** The new sign-in links among `texts`, in order; each code is returned at most once. */
  take(texts: readonly unknown[]): SignInLink[] {
    const fresh: SignInLink[] = [];
    for (const text of texts) {
      if (typeof text !== "string") continue;
      const link = parseSignInLink(text);
      if (!link || this.seen.has(link.code)) continue;
      this.seen.add(link.code);
      fresh.push(link);
    }
    return fresh;
  }
}

/** 16 random bytes as 32 lower-case hex digits: ties a browser sign-in to the window that asked. */
export function newBrowserState(random: (bytes: Uint8Array) => void = (b) => crypto.getRandomValues(b)): string {
  const bytes = new Uint8Array(16);
  random(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
