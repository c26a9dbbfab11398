import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FormDialog } from "./dialogs";
import { Select, type SelectOption } from "./Select";
import { placeMenu, TypeAhead } from "./selectLogic";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const options: SelectOption[] = [
  { value: "none", label: "Sin espacio" },
  { value: "work", label: "Trabajo", dot: "#5B7CFF" },
  { value: "prod", label: "Producto" },
  { value: "pres", label: "Presupuesto" },
  { value: "per", label: "Personal" },
  { value: "home", label: "Casa" },
];

function Harness({ initial = "work", onChange = () => {} }: { initial?: string; onChange?: (v: string) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <span id="space-label">Espacio</span>
      <Select
        value={value}
        options={options}
        labelledBy="space-label"
        onChange={(v) => {
          onChange(v);
          setValue(v);
        }}
      />
    </>
  );
}

const button = () => screen.getByRole("button", { name: /Espacio/ });
const listbox = () => screen.queryByRole("listbox");
const activeLabel = () => {
  const box = listbox();
  const id = box?.getAttribute("aria-activedescendant");
  return id ? document.getElementById(id)?.textContent : null;
};

describe("menu placement", () => {
  const rect = (top: number, height = 34) => ({ top, bottom: top + height, left: 40, width: 220 });

  it("opens upwards near the bottom of the window when more room is above", () => {
    const placement = placeMenu(rect(600), 700, 6);
    expect(placement).toMatchObject({ up: true, left: 40, width: 220, maxHeight: 264, bottom: 700 - 594 });
  });

  it("opens downwards near the top even when short of room", () => {
    const placement = placeMenu(rect(40), 260, 6);
    expect(placement).toMatchObject({ up: false, top: 80, maxHeight: 260 - 74 - 14 });
  });

  it.each([
    ["enough room below", 100, 800, 6, false],
    ["room below exactly the needed height", 700 - 14 - 214 - 34, 700, 6, false],
    ["one pixel short, more above", 700 - 14 - 213 - 34, 700, 6, true],
    ["short below but less above", 100, 260, 6, false],
    ["few options fit below", 560, 700, 2, false],
  ])("%s", (_name, top, height, count, up) => {
    expect(placeMenu(rect(top), height, count).up).toBe(up);
  });
});

describe("type-ahead", () => {
  const labels = options.map((o) => o.label);

  it("joins characters typed within 700 ms and starts afresh after a pause", () => {
    const search = new TypeAhead();
    expect(search.type("p", 1000, labels)).toBe(2); // Producto
    expect(search.type("e", 1400, labels)).toBe(4); // Personal ("pe")
    expect(search.type("r", 1800, labels)).toBe(4); // "per"
    expect(search.type("P", 2500, labels)).toBe(2); // 700 ms later: "p" again
    expect(search.type("x", 2600, labels)).toBe(-1);
  });
});

describe("Select", () => {
  it("announces its label and value, and opens on the selected option", () => {
    render(<Harness />);
    expect(button().getAttribute("aria-haspopup")).toBe("listbox");
    expect(button().textContent).toContain("Trabajo");
    fireEvent.click(button());
    expect(listbox()).not.toBeNull();
    expect(document.activeElement).toBe(listbox());
    expect(activeLabel()).toBe("Trabajo");
    expect(screen.getByRole("option", { name: "Trabajo" }).getAttribute("aria-selected")).toBe("true");
  });

  it("moves with the arrows, stops at the ends, and picks with Enter", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    fireEvent.keyDown(button(), { key: "ArrowDown" });
    const box = listbox()!;
    fireEvent.keyDown(box, { key: "ArrowUp" });
    fireEvent.keyDown(box, { key: "ArrowUp" });
    expect(activeLabel()).toBe("Sin espacio");
    fireEvent.keyDown(box, { key: "End" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    expect(activeLabel()).toBe("Casa");
    fireEvent.keyDown(box, { key: "Home" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith("prod");
    expect(listbox()).toBeNull();
    expect(document.activeElement).toBe(button());
    expect(button().textContent).toContain("Producto");
  });

  it("closes without a change when the selected option is picked again", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    fireEvent.click(button());
    fireEvent.keyDown(listbox()!, { key: " " });
    expect(listbox()).toBeNull();
    fireEvent.click(button());
    fireEvent.click(screen.getByRole("option", { name: "Trabajo" }));
    expect(onChange).not.toHaveBeenCalled();
    expect(listbox()).toBeNull();
  });

  it("activates by type-ahead within an open menu", () => {
    const now = vi.spyOn(performance, "now");
    render(<Harness />);
    fireEvent.click(button());
    const box = listbox()!;
    now.mockReturnValue(10_000);
    fireEvent.keyDown(box, { key: "p" });
    now.mockReturnValue(10_300);
    fireEvent.keyDown(box, { key: "r" });
    expect(activeLabel()).toBe("Producto");
    fireEvent.keyDown(box, { key: "e" });
    expect(activeLabel()).toBe("Presupuesto");
    now.mockReturnValue(11_000);
    fireEvent.keyDown(box, { key: "c" });
    expect(activeLabel()).toBe("Casa");
    fireEvent.keyDown(box, { key: "s", ctrlKey: true });
    expect(activeLabel()).toBe("Casa");
  });

  it("gives Escape and Tab back to the button without letting the key go further", () => {
    const onWindowKey = vi.fn();
    window.addEventListener("keydown", onWindowKey);
    render(<Harness />);
    fireEvent.click(button());
    fireEvent.keyDown(listbox()!, { key: "Escape" });
    expect(listbox()).toBeNull();
    expect(document.activeElement).toBe(button());
    expect(onWindowKey).not.toHaveBeenCalled();
    fireEvent.click(button());
    fireEvent.keyDown(listbox()!, { key: "Tab" });
    expect(listbox()).toBeNull();
    expect(document.activeElement).toBe(button());
    window.removeEventListener("keydown", onWindowKey);
  });

  it("inside a form dialog, a press outside or Escape closes only the select", () => {
    const onClose = vi.fn();
    render(
      <FormDialog label="Nueva reunión" title="Nueva reunión" onClose={onClose} onSubmit={() => {}}>
        <Harness />
      </FormDialog>,
    );
    fireEvent.click(button());
    const backdrop = document.querySelector(".dialog-backdrop")!;
    fireEvent.mouseDown(backdrop);
    expect(listbox()).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(button());
    fireEvent.keyDown(listbox()!, { key: "Escape" });
    expect(listbox()).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(button(), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("places the menu inside the nearest host container, flipping up near the bottom", () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      top: 700,
      bottom: 734,
      left: 10,
      right: 210,
      width: 200,
      height: 34,
      x: 10,
      y: 700,
      toJSON: () => ({}),
    });
    render(
      <div data-select-host="" data-testid="page">
        <Harness />
      </div>,
    );
    fireEvent.click(button());
    const box = listbox()!;
    expect(box.parentElement).toBe(screen.getByTestId("page"));
    expect(box.style.position).toBe("fixed");
    expect(box.style.bottom).toBe(`${window.innerHeight - 694}px`);
    expect(box.style.maxHeight).toBe("264px");

    // A resize moves the anchor: placement follows.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      top: 50, bottom: 84, left: 10, right: 210, width: 200, height: 34, x: 10, y: 50, toJSON: () => ({}),
    });
    act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    expect(box.style.top).toBe("90px");
  });

  it("does not open when disabled or empty", () => {
    const { rerender } = render(<Select value="" options={[]} onChange={() => {}} />);
    fireEvent.click(screen.getByRole("button"));
    expect(listbox()).toBeNull();
    rerender(<Select value="a" options={[{ value: "a", label: "A" }]} onChange={() => {}} disabled />);
    fireEvent.keyDown(screen.getByRole("button"), { key: "ArrowDown" });
    expect(listbox()).toBeNull();
  });
});
