import { Moon, Sun } from "lucide-react";
import { useTheme } from "./ThemeProvider";
import { elementCenter } from "./waveTransition";

export function ThemeSwitch({ className }: { className?: string }) {
  const { theme, toggleTheme } = useTheme();
  const dark = theme === "dark";
  return (
    <button
      type="button"
      role="switch"
      aria-checked={dark}
      aria-label={dark ? "Cambiar a modo claro" : "Cambiar a modo oscuro"}
      title={dark ? "Modo claro" : "Modo oscuro"}
      className={className ? `theme-switch ${className}` : "theme-switch"}
      onClick={(e) => toggleTheme(elementCenter(e.currentTarget))}
    >
      <span className="theme-switch__track" aria-hidden="true">
        <Sun className="theme-switch__icon theme-switch__icon--sun" size={12} strokeWidth={2} />
        <Moon className="theme-switch__icon theme-switch__icon--moon" size={12} strokeWidth={2} />
        <span className="theme-switch__thumb" />
      </span>
    </button>
  );
}
