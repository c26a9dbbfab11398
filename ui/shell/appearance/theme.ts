export type Theme = "light" | "dark";

export const THEME_KEY = "mirevo.theme";

/** The stored preference; anything but exactly "dark" (or a storage that refuses) is light. */
export function readStoredTheme(): Theme {
  try {
    return window.localStorage.getItem(THEME_KEY) === "dark" ? "dark" : "light";
  } catch {
    return "light";
  }
}

export function storeTheme(theme: Theme): void {
  try {
    window.localStorage.setItem(THEME_KEY, theme);
  } catch {
    // Storage unavailable or full: the choice lasts for this page only.
  }
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  root.dataset.theme = theme;
  root.style.colorScheme = theme;
}

export const oppositeTheme = (theme: Theme): Theme => (theme === "dark" ? "light" : "dark");
