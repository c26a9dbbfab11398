// Deep links, and pages opened in the user's browser.

import { siteBaseUrl } from "../../api/config";
import { listen, type Unlisten } from "./events";
import { invoke, isInHost } from "./host";

export const DEEP_LINK_EVENT = "mirevo:deep-link";

function urlList(value: unknown): string[] {
  if (typeof value === "string") return [value];
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

/** The deep-link URLs the application was opened with, or null when none (or outside the host). */
export async function launchLinks(): Promise<string[] | null> {
  if (!isInHost()) return null;
  const urls = await invoke<unknown>("deep_link|get_current");
  if (urls === null || urls === undefined) return null;
  const list = urlList(urls);
  return list.length > 0 ? list : null;
}

/** Calls the handler with the URL list each time the system opens the app with one of its links. */
export function onDeepLink(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listen<unknown>(DEEP_LINK_EVENT, (event) => handler(urlList(event.payload)));
}

export const UNSAFE_URL = "Solo se pueden abrir direcciones web.";

// Only web pages go to the system opener: a page must not be able to launch local files or other
// applications' URL schemes through it.
function checkedWebUrl(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error(UNSAFE_URL);
  }
  if (parsed.protocol !== "https:" && parsed.protocol !== "http:") throw new Error(UNSAFE_URL);
  return parsed.href;
}

function openInNewTab(url: string): void {
  // noopener: the opened page gets no handle on this one.
  window.open(url, "_blank", "noopener,noreferrer");
}

/** Opens a web page in the user's default browser (a new tab outside the host). */
export async function openUrl(url: string): Promise<void> {
  const checked = checkedWebUrl(url);
  if (isInHost()) await invoke("opener|open_url", { url: checked });
  else openInNewTab(checked);
}

/** Opens a page of the product web site; the path begins with "/". */
export async function openSitePage(path: string): Promise<void> {
  const url = `${siteBaseUrl}${path.startsWith("/") ? path : `/${path}`}`;
  await openUrl(url);
}
