import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider } from "../appearance/ThemeProvider";
import { AuthProvider } from "../auth/AuthProvider";
import { fakeDeps } from "../auth/testing";
import SettingsScreen from "./SettingsScreen";

async function renderSettings() {
  const deps = fakeDeps();
  deps.identity.current = { email: "ana@x.es", displayName: "Ana" };
  const view = render(
    <ThemeProvider>
      <AuthProvider deps={deps}>
        <SettingsScreen displayName="Ana Pérez" email="ana@x.es" />
      </AuthProvider>
    </ThemeProvider>,
  );
  await act(async () => {});
  return { deps, view };
}

afterEach(() => vi.restoreAllMocks());

describe("settings screen", () => {
  it("shows the account, the theme and the meeting switches in their groups", async () => {
    await renderSettings();
    expect(screen.getByRole("heading", { name: "Configuración" })).toBeTruthy();
    expect(screen.getByText("Tu cuenta, la apariencia y cómo escucha Mirevo.")).toBeTruthy();
    const account = screen.getByRole("region", { name: "Cuenta" });
    expect(account.textContent).toContain("Ana Pérez");
    expect(account.textContent).toContain("ana@x.es");
    expect(screen.getByRole("region", { name: "Apariencia" }).querySelector('[role="switch"]')?.getAttribute("aria-label")).toBe(
      "Cambiar a modo oscuro",
    );
    const detect = screen.getByRole("switch", { name: "Detectar preguntas" });
    const audio = screen.getByRole("switch", { name: "Guardar el audio" });
    expect(detect.getAttribute("aria-checked")).toBe("true");
    expect(audio.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(detect);
    fireEvent.click(audio);
    expect(detect.getAttribute("aria-checked")).toBe("false");
    expect(audio.getAttribute("aria-checked")).toBe("true");
  });

  it("forgets the meeting switches when the page is left", async () => {
    const { deps, view } = await renderSettings();
    fireEvent.click(screen.getByRole("switch", { name: "Guardar el audio" }));
    view.rerender(
      <ThemeProvider>
        <AuthProvider deps={deps}>
          <SettingsScreen key="again" displayName="Ana Pérez" email="ana@x.es" />
        </AuthProvider>
      </ThemeProvider>,
    );
    expect(screen.getByRole("switch", { name: "Guardar el audio" }).getAttribute("aria-checked")).toBe("false");
  });

  it("signs out from the centre of Cerrar sesión", async () => {
    const { deps } = await renderSettings();
    const button = screen.getByRole("button", { name: "Cerrar sesión" });
    button.getBoundingClientRect = () => ({ left: 100, top: 40, width: 80, height: 20 }) as DOMRect;
    await act(async () => fireEvent.click(button));
    expect(deps.identity.calls).toEqual(["signOut"]);
    expect(deps.transitions).toEqual([{ x: 140, y: 50 }]);
  });

  it("opens the legal pages in a new tab without an opener", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await renderSettings();
    fireEvent.click(screen.getByRole("button", { name: "Términos" }));
    fireEvent.click(screen.getByRole("button", { name: "Política de privacidad" }));
    await act(async () => {});
    expect(open.mock.calls.map((c) => [new URL(String(c[0])).pathname, c[1], c[2]])).toEqual([
      ["/terminos", "_blank", "noopener,noreferrer"],
      ["/privacidad", "_blank", "noopener,noreferrer"],
    ]);
  });
});
