import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { applyTheme, oppositeTheme, readStoredTheme, storeTheme, type Theme } from "./theme";
import { waveTransition } from "./waveTransition";
import type { Point } from "./wavePath";

export interface ThemeState {
  theme: Theme;
  toggleTheme: (origin?: Point) => void;
}

const ThemeContext = createContext<ThemeState | null>(null);

/** Default origin when a toggle comes from no control: near the top-right corner, where the switch sits. */
function defaultOrigin(): Point {
  return { x: window.innerWidth - 48, y: 44 };
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setTheme] = useState<Theme>(readStoredTheme);
  const current = useRef(theme);

  // Also runs once at start, which rewrites an unrecognised stored value as "light".
  useLayoutEffect(() => {
    current.current = theme;
    applyTheme(theme);
    storeTheme(theme);
  }, [theme]);

  const toggleTheme = useCallback((origin?: Point) => {
    const next = oppositeTheme(current.current);
    void waveTransition(origin ?? defaultOrigin(), () => {
      applyTheme(next);
      storeTheme(next);
      flushSync(() => setTheme(next));
    });
  }, []);

  const value = useMemo(() => ({ theme, toggleTheme }), [theme, toggleTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (!state) throw new Error("useTheme fuera de ThemeProvider");
  return state;
}
