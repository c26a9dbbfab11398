import { useTheme } from "./ThemeProvider";

export function Logo({ height = 30, className }: { height?: number; className?: string }) {
  const { theme } = useTheme();
  return (
    <img
      src={theme === "dark" ? "/brand/logo-dark.png" : "/brand/logo-light.png"}
      alt="Mirevo"
      height={height}
      style={{ height }}
      className={className ? `brand-logo ${className}` : "brand-logo"}
      draggable={false}
    />
  );
}
