// A drop-down list box with keyboard control, type-ahead and a menu that flips upwards when the
// room below runs short.

import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
} from "react";
import { createPortal } from "react-dom";
import { GLYPHS } from "./icons";
import { isTypeAheadKey, placeMenu, TypeAhead, type MenuPlacement } from "./selectLogic";
import "./select.css";

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
  /** Colour of a leading dot. */
  dot?: string;
}

export interface SelectProps<V extends string = string> {
  value: V;
  options: readonly SelectOption<V>[];
  onChange: (value: V) => void;
  /** Id of the element that labels the select. */
  labelledBy?: string;
  disabled?: boolean;
  className?: string;
}

const ChevronDown = GLYPHS["chevron-down"];

/**
 * Page containers of the main window and the live-meeting stage carry this attribute; the open
 * menu is put inside the nearest one so that it shares its stacking and theme but no scrolling
 * panel can clip it (it is fixed-positioned).
 */
export const SELECT_HOST_ATTRIBUTE = "data-select-host";

export function Select<V extends string = string>({
  value,
  options,
  onChange,
  labelledBy,
  disabled = false,
  className,
}: SelectProps<V>) {
  const id = useId();
  const valueId = `${id}-value`;
  const menuId = `${id}-menu`;
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const typeAhead = useRef(new TypeAhead());
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const [host, setHost] = useState<HTMLElement | null>(null);

  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    if (refocus) buttonRef.current?.focus({ preventScroll: true });
  }, []);

  const openMenu = () => {
    if (disabled || options.length === 0) return;
    const button = buttonRef.current;
    if (!button) return;
    setActive(selectedIndex >= 0 ? selectedIndex : 0);
    setHost(button.closest<HTMLElement>(`[${SELECT_HOST_ATTRIBUTE}]`) ?? document.body);
    typeAhead.current = new TypeAhead();
    setOpen(true);
  };

  const pick = (index: number) => {
    const option = options[index];
    if (option && option.value !== value) onChange(option.value);
    close(true);
  };

  const place = useCallback(() => {
    const button = buttonRef.current;
    if (!button) return;
    setPlacement(placeMenu(button.getBoundingClientRect(), window.innerHeight, options.length));
  }, [options.length]);

  useLayoutEffect(() => {
    if (!open) return;
    place();
    menuRef.current?.focus({ preventScroll: true });
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onScroll = (event: Event) => {
      if (event.target instanceof Node && menuRef.current?.contains(event.target)) return;
      place();
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target instanceof Node ? event.target : null;
      if (target && (menuRef.current?.contains(target) || buttonRef.current?.contains(target))) return;
      // The press only closes the menu: it must not also reach, say, a dialog's backdrop.
      event.preventDefault();
      event.stopPropagation();
      close(false);
    };
    window.addEventListener("resize", place);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("mousedown", onPress, true);
    return () => {
      window.removeEventListener("resize", place);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("mousedown", onPress, true);
    };
  }, [open, place, close]);

  useEffect(() => {
    if (!open) return;
    const row = menuRef.current?.querySelector<HTMLElement>(`[data-index="${active}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [open, active]);

  const onButtonKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!open && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      event.preventDefault();
      openMenu();
    }
  };

  const onMenuKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const last = options.length - 1;
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        setActive((index) => Math.min(last, index + 1));
        return;
      case "ArrowUp":
        event.preventDefault();
        setActive((index) => Math.max(0, index - 1));
        return;
      case "Home":
        event.preventDefault();
        setActive(0);
        return;
      case "End":
        event.preventDefault();
        setActive(last);
        return;
      case "Enter":
      case " ":
        event.preventDefault();
        pick(active);
        return;
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        return;
      case "Tab":
        event.preventDefault();
        close(true);
        return;
    }
    if (isTypeAheadKey(event)) {
      event.preventDefault();
      const found = typeAhead.current.type(
        event.key,
        performance.now(),
        options.map((option) => option.label),
      );
      if (found >= 0) setActive(found);
    }
  };

  const style: CSSProperties | undefined = placement
    ? {
        position: "fixed",
        left: placement.left,
        width: placement.width,
        maxHeight: placement.maxHeight,
        ...(placement.up ? { bottom: placement.bottom } : { top: placement.top }),
      }
    : { position: "fixed", visibility: "hidden" };

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={["select", open && "is-open", className].filter(Boolean).join(" ")}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        aria-labelledby={labelledBy ? `${labelledBy} ${valueId}` : valueId}
        disabled={disabled}
        onClick={() => (open ? close(true) : openMenu())}
        onKeyDown={onButtonKeyDown}
      >
        {selected?.dot && <span className="select__dot" style={{ background: selected.dot }} aria-hidden="true" />}
        <span id={valueId} className="select__value">
          {selected?.label ?? ""}
        </span>
        <ChevronDown className="select__chevron" size={15} strokeWidth={1.9} aria-hidden="true" />
      </button>
      {open &&
        host &&
        createPortal(
          <div
            ref={menuRef}
            id={menuId}
            role="listbox"
            tabIndex={-1}
            aria-labelledby={labelledBy}
            aria-activedescendant={`${id}-option-${active}`}
            className={["select-menu", placement?.up && "select-menu--up"].filter(Boolean).join(" ")}
            style={style}
            onKeyDown={onMenuKeyDown}
          >
            {options.map((option, index) => (
              <div
                key={option.value}
                id={`${id}-option-${index}`}
                data-index={index}
                role="option"
                aria-selected={option.value === value}
                className={["select-menu__row", index === active && "is-active"].filter(Boolean).join(" ")}
                onMouseEnter={() => setActive(index)}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => pick(index)}
              >
                {option.dot && <span className="select__dot" style={{ background: option.dot }} aria-hidden="true" />}
                <span className="select-menu__label">{option.label}</span>
                {option.value === value && (
                  <GLYPHS.check className="select-menu__check" size={14} strokeWidth={2} aria-hidden="true" />
                )}
              </div>
            ))}
          </div>,
          host,
        )}
    </>
  );
}
