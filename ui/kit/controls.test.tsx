import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AVATAR_PALETTE } from "./colors";
import { AvatarStack, Checkbox, Tabs } from "./controls";

afterEach(() => {
  cleanup();
});

describe("Checkbox", () => {
  it("toggles on click without reaching the row, and on Space or Enter", () => {
    const onToggle = vi.fn();
    const onRow = vi.fn();
    render(
      <div onClick={onRow}>
        <Checkbox checked={false} onToggle={onToggle} label="Enviar propuesta" />
      </div>,
    );
    const box = screen.getByRole("checkbox", { name: "Enviar propuesta" });
    expect(box.getAttribute("aria-checked")).toBe("false");
    expect(box.tabIndex).toBe(0);
    fireEvent.click(box);
    fireEvent.keyDown(box, { key: " " });
    fireEvent.keyDown(box, { key: "Enter" });
    fireEvent.keyDown(box, { key: "a" });
    expect(onToggle).toHaveBeenCalledTimes(3);
    expect(onRow).not.toHaveBeenCalled();
  });
});

describe("AvatarStack", () => {
  it("shows the first names in colours distinct over the list, then the rest as a count", () => {
    render(<AvatarStack names={["Ana", "Carlos", "Mario", "Luis", "Elena"]} />);
    const avatars = screen.getAllByRole("img");
    expect(avatars.map((a) => [a.textContent, a.getAttribute("title")])).toEqual([
      ["A", "Ana"],
      ["C", "Carlos"],
      ["M", "Mario"],
    ]);
    // Ana, Carlos and Mario share a hash colour; the stack spreads them over neighbours.
    const colours = avatars.map((a) => a.style.background.toLowerCase());
    expect(new Set(colours).size).toBe(3);
    expect(screen.getByText("+2")).toBeTruthy();
    expect(AVATAR_PALETTE).toHaveLength(8);
  });
});

describe("Tabs", () => {
  it("marks the selected tab and shows counts above zero", () => {
    const onChange = vi.fn();
    render(
      <Tabs
        tabs={[
          { id: "t", label: "Transcripción", count: 0 },
          { id: "a", label: "Análisis", count: 3 },
        ]}
        selected="t"
        onChange={onChange}
      />,
    );
    const [first, second] = screen.getAllByRole("tab");
    expect(first?.getAttribute("aria-selected")).toBe("true");
    expect(first?.textContent).toBe("Transcripción");
    expect(second?.textContent).toBe("Análisis3");
    fireEvent.click(second!);
    expect(onChange).toHaveBeenCalledWith("a");
  });
});
