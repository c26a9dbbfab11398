// The small shared controls of the screens.

import type { ButtonHTMLAttributes, HTMLAttributes, KeyboardEvent, MouseEvent, ReactNode } from "react";
import { distinctColors, hashColor, initials, tileBackground } from "./colors";
import { GLYPHS, type GlyphName, type LucideIcon } from "./icons";
import "./controls.css";

const cx = (...names: Array<string | false | null | undefined>): string => names.filter(Boolean).join(" ");

export type ButtonVariant = "primary" | "secondary" | "ghost" | "brand";
export type ControlSize = "sm" | "md";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ControlSize;
  icon?: LucideIcon;
  trailing?: ReactNode;
}

export function Button({
  variant = "secondary",
  size = "md",
  icon: Glyph,
  trailing,
  className,
  children,
  type = "button",
  ...rest
}: ButtonProps) {
  return (
    <button type={type} className={cx("btn", `btn--${variant}`, `btn--${size}`, className)} {...rest}>
      {Glyph && <Glyph size={size === "sm" ? 14 : 16} strokeWidth={1.9} aria-hidden="true" />}
      {children !== undefined && children !== null && <span className="btn__label">{children}</span>}
      {trailing}
    </button>
  );
}

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  icon: LucideIcon;
  label: string;
  size?: ControlSize;
}

/** A button showing only a glyph; the label is its accessible name and its tooltip. */
export function IconButton({ icon: Glyph, label, size = "md", className, type = "button", ...rest }: IconButtonProps) {
  return (
    <button
      type={type}
      className={cx("icon-btn", `icon-btn--${size}`, className)}
      aria-label={label}
      title={label}
      {...rest}
    >
      <Glyph size={size === "sm" ? 15 : 17} strokeWidth={1.75} aria-hidden="true" />
    </button>
  );
}

export function KeyCaps({ keys, className }: { keys: readonly string[]; className?: string }) {
  return (
    <span className={cx("keycaps", className)}>
      {keys.map((key, i) => (
        <kbd key={`${key}-${i}`} className="keycap">
          {key}
        </kbd>
      ))}
    </span>
  );
}

export type BadgeVariant = "neutral" | "success" | "warning" | "accent";

export function Badge({
  children,
  variant = "neutral",
  dot = false,
  className,
}: {
  children: ReactNode;
  variant?: BadgeVariant;
  dot?: boolean;
  className?: string;
}) {
  return (
    <span className={cx("badge", `badge--${variant}`, className)}>
      {dot && <span className="badge__dot" aria-hidden="true" />}
      {children}
    </span>
  );
}

export interface ChipProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  active?: boolean;
  dot?: string;
}

/** A filter button; `aria-pressed` tells which filters are on. */
export function Chip({ active = false, dot, className, children, type = "button", ...rest }: ChipProps) {
  return (
    <button type={type} className={cx("chip", active && "is-active", className)} aria-pressed={active} {...rest}>
      {dot && <span className="chip__dot" style={{ background: dot }} aria-hidden="true" />}
      {children}
    </button>
  );
}

export interface CardProps extends HTMLAttributes<HTMLDivElement> {
  hover?: boolean;
}

export function Card({ hover = false, className, ...rest }: CardProps) {
  return <div className={cx("card", hover && "card--hover", className)} {...rest} />;
}

export type AvatarSize = "sm" | "md" | "lg";

export function Avatar({
  name,
  size = "sm",
  brand = false,
  tone,
  className,
}: {
  name: string;
  size?: AvatarSize;
  brand?: boolean;
  tone?: string;
  className?: string;
}) {
  const background = brand ? "var(--brand-grad)" : (tone ?? hashColor(name));
  return (
    <span className={cx("avatar", `avatar--${size}`, className)} style={{ background }} title={name} role="img" aria-label={name}>
      {initials(name)}
    </span>
  );
}

/** The first names as avatars in colours that differ across the whole list, then "+N". */
export function AvatarStack({ names, max = 3, className }: { names: readonly string[]; max?: number; className?: string }) {
  const colors = distinctColors(names);
  const shown = names.slice(0, max);
  const others = names.length - shown.length;
  return (
    <span className={cx("avatar-stack", className)}>
      {shown.map((name, i) => (
        <Avatar key={`${name}-${i}`} name={name} tone={colors[i]} />
      ))}
      {others > 0 && <span className="avatar avatar--sm avatar--more">+{others}</span>}
    </span>
  );
}

export function Checkbox({
  checked,
  onToggle,
  label,
  disabled = false,
  className,
}: {
  checked: boolean;
  onToggle: () => void;
  label: string;
  disabled?: boolean;
  className?: string;
}) {
  const toggle = () => {
    if (!disabled) onToggle();
  };
  return (
    <span
      role="checkbox"
      aria-checked={checked}
      aria-label={label}
      aria-disabled={disabled || undefined}
      tabIndex={disabled ? -1 : 0}
      className={cx("checkbox", checked && "is-checked", className)}
      onClick={(event: MouseEvent) => {
        // The box usually sits inside a clickable row; ticking must not also open the row.
        event.stopPropagation();
        toggle();
      }}
      onKeyDown={(event: KeyboardEvent) => {
        if (event.key === " " || event.key === "Enter") {
          event.preventDefault();
          event.stopPropagation();
          toggle();
        }
      }}
    >
      {checked && <GLYPHS.check size={12} strokeWidth={3} aria-hidden="true" />}
    </span>
  );
}

export interface TabItem {
  id: string;
  label: string;
  count?: number;
}

export function Tabs({
  tabs,
  selected,
  onChange,
  label,
  className,
}: {
  tabs: readonly TabItem[];
  selected: string;
  onChange: (id: string) => void;
  label?: string;
  className?: string;
}) {
  return (
    <div role="tablist" aria-label={label} className={cx("tabs", className)}>
      {tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          aria-selected={tab.id === selected}
          tabIndex={tab.id === selected ? 0 : -1}
          className={cx("tab", tab.id === selected && "is-active")}
          onClick={() => onChange(tab.id)}
        >
          {tab.label}
          {tab.count !== undefined && tab.count > 0 && <span className="tab__count">{tab.count}</span>}
        </button>
      ))}
    </div>
  );
}

/** The decorative memory-node mark: five dots, top, left, centre, right, bottom. */
export function MemoryNode({ pulse = false, className }: { pulse?: boolean; className?: string }) {
  return (
    <svg
      className={cx("memory-node", pulse && "memory-node--pulse", className)}
      viewBox="0 0 24 24"
      width="24"
      height="24"
      aria-hidden="true"
      focusable="false"
    >
      <circle cx="12" cy="4" r="2.2" />
      <circle cx="4" cy="12" r="2.2" />
      <circle cx="12" cy="12" r="3" className="memory-node__core" />
      <circle cx="20" cy="12" r="2.2" />
      <circle cx="12" cy="20" r="2.2" />
    </svg>
  );
}

export function EmptyState({ title, description, className }: { title: ReactNode; description?: ReactNode; className?: string }) {
  return (
    <div className={cx("empty-state", className)}>
      <MemoryNode />
      <p className="empty-state__title">{title}</p>
      {description && <p className="empty-state__description">{description}</p>}
    </div>
  );
}

/** The last failure of a form or dialog, announced as an alert. */
export function ErrorLine({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <p className={cx("error-line", className)} role="alert">
      {children}
    </p>
  );
}

/** A space's glyph in its colour on a faint square of the same colour. */
export function SpaceTile({
  icon,
  color,
  size = 28,
  className,
}: {
  icon: GlyphName;
  color: string;
  size?: number;
  className?: string;
}) {
  const Glyph = GLYPHS[icon] ?? GLYPHS.folder;
  return (
    <span
      className={cx("space-tile", className)}
      style={{ background: tileBackground(color), color, width: size, height: size }}
      aria-hidden="true"
    >
      <Glyph size={Math.round(size * 0.55)} strokeWidth={1.9} />
    </span>
  );
}
