import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider } from "./ThemeProvider";
import { ThemeSwitch } from "./ThemeSwitch";
import { Logo } from "./Logo";

function renderSwitch() {
  return render(
    <ThemeProvider>
      <ThemeSwitch />
      <Logo />
    </ThemeProvider>,
  );
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.dataset.theme = "light";
});
afterEach(() => {
  vi.restoreAllMocks();
  delete (document as Partial<Document>).startViewTransition;
  delete (window as Partial<Window>).matchMedia;
});

describe("ThemeProvider", () => {
  it.each([
    ["dark", "dark"],
    ["light", "light"],
    ["Dark", "light"],
    ["", "light"],
    [null, "light"],
  ])("stored %j starts as %s and is written back", (stored, expected) => {
    if (stored !== null) localStorage.setItem("mirevo.theme", stored);
    renderSwitch();
    expect(document.documentElement.dataset.theme).toBe(expected);
    expect(localStorage.getItem("mirevo.theme")).toBe(expected);
  });

  it("falls back to light when storage refuses", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    renderSwitch();
    expect(screen.getByRole("switch", { name: "Cambiar a modo oscuro" })).toBeTruthy();
  });

  it("toggles at once without view transitions, relabelling the switch and swapping the logo", () => {
    renderSwitch();
    const sw = screen.getByRole("switch", { name: "Cambiar a modo oscuro" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect(sw.getAttribute("title")).toBe("Modo oscuro");
    expect(screen.getByAltText("Mirevo").getAttribute("src")).toBe("/brand/logo-light.png");

    fireEvent.click(sw);
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(localStorage.getItem("mirevo.theme")).toBe("dark");
    expect(sw.getAttribute("aria-checked")).toBe("true");
    expect(sw.getAttribute("aria-label")).toBe("Cambiar a modo claro");
    expect(sw.getAttribute("title")).toBe("Modo claro");
    expect(screen.getByAltText("Mirevo").getAttribute("src")).toBe("/brand/logo-dark.png");
  });

  it("skips the wave when reduced motion is asked for, even where view transitions exist", () => {
    const start = vi.fn();
    (document as Document).startViewTransition = start as unknown as Document["startViewTransition"];
    window.matchMedia = ((q: string) => ({ matches: q.includes("reduce"), media: q })) as typeof window.matchMedia;
    renderSwitch();
    fireEvent.click(screen.getByRole("switch"));
    expect(start).not.toHaveBeenCalled();
    expect(document.documentElement.dataset.theme).toBe("dark");
  });
});

describe("wave transition", () => {
  interface FakeTransition {
    update: () => void;
    finish: () => void;
  }

  function installFakeTransitions(): FakeTransition[] {
    const started: FakeTransition[] = [];
    (document as Document).startViewTransition = ((update: () => void) => {
      let finish!: () => void;
      const finished = new Promise<void>((resolve) => (finish = resolve));
      started.push({ update, finish });
      return { ready: new Promise(() => {}), finished, updateCallbackDone: finished, skipTransition() {} };
    }) as unknown as Document["startViewTransition"];
    return started;
  }

  it("marks the root while running, then cleans up; a quick second toggle replaces the style and keeps the mark", async () => {
    const started = installFakeTransitions();
    renderSwitch();
    const sw = screen.getByRole("switch");

    fireEvent.click(sw);
    expect(document.getElementById("vt-wave")?.textContent).toContain("inset(50%)");
    expect(document.documentElement.dataset.vt).toBe("wave");
    const firstStyle = document.getElementById("vt-wave");

    // Second press before the first update ran: both aim at the opposite of the starting theme.
    fireEvent.click(sw);
    expect(firstStyle?.isConnected).toBe(false);
    expect(document.querySelectorAll("#vt-wave")).toHaveLength(1);

    act(() => started[0]!.update());
    act(() => started[1]!.update());
    expect(document.documentElement.dataset.theme).toBe("dark");

    await act(async () => started[0]!.finish());
    // The older run finishing must not unmark the root under the newer one.
    expect(document.documentElement.dataset.vt).toBe("wave");
    expect(document.getElementById("vt-wave")).not.toBeNull();

    await act(async () => started[1]!.finish());
    expect(document.documentElement.dataset.vt).toBeUndefined();
    expect(document.getElementById("vt-wave")).toBeNull();
  });

  it("still applies the change when starting the transition throws", () => {
    (document as Document).startViewTransition = (() => {
      throw new Error("no");
    }) as unknown as Document["startViewTransition"];
    renderSwitch();
    fireEvent.click(screen.getByRole("switch"));
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(document.getElementById("vt-wave")).toBeNull();
  });
});
