import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { fakeDeps } from "../auth/testing";
import { MainApp } from "./MainApp";

describe("main application", () => {
  it("shows the boot screen until the identity state is known, then the sign-in screen without a host strip", async () => {
    const deps = fakeDeps();
    const { container } = render(<MainApp authDeps={deps} />);
    expect(screen.getByRole("status").textContent).toBe("Cargando Mirevo…");
    await act(async () => {});
    expect(screen.getByRole("heading", { name: "Bienvenido de nuevo" })).toBeTruthy();
    expect(container.querySelector("[data-mirevo-drag-region].titlebar-strip")).toBeNull();
    expect(deps.transitions).toEqual([]);
  });
});
