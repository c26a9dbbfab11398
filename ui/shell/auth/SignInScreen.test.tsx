import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { ThemeProvider } from "../appearance/ThemeProvider";
import { AuthProvider } from "./AuthProvider";
import { SignInScreen } from "./SignInScreen";
import { fakeDeps, type FakeDeps } from "./testing";

async function renderScreen(deps: FakeDeps = fakeDeps()) {
  render(
    <ThemeProvider>
      <AuthProvider deps={deps}>
        <SignInScreen />
      </AuthProvider>
    </ThemeProvider>,
  );
  await act(async () => {});
  return deps;
}

describe("sign-in screen", () => {
  it("switches between signing in and creating an account", async () => {
    await renderScreen();
    const modes = screen.getByRole("tablist", { name: "Modo de acceso" });
    expect(modes).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Bienvenido de nuevo" })).toBeTruthy();
    expect(screen.getByText("Inicia sesión para continuar.")).toBeTruthy();
    // The name field is collapsed: not reachable by keyboard or assistive technology.
    expect(screen.queryByRole("textbox", { name: "Nombre" })).toBeNull();
    expect(screen.getByLabelText("Contraseña").getAttribute("autocomplete")).toBe("current-password");

    await userEvent.click(screen.getByRole("tab", { name: "Crear cuenta" }));
    expect(screen.getByRole("tab", { name: "Crear cuenta" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("heading", { name: "Crea tu cuenta" })).toBeTruthy();
    expect(screen.getByText("Empieza a darle memoria a tus reuniones.")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Nombre" })).toBeTruthy();
    expect(screen.getByLabelText("Contraseña").getAttribute("autocomplete")).toBe("new-password");
    expect(screen.getByRole("button", { name: "Crear cuenta" }).getAttribute("type")).toBe("submit");

    // Arrow keys move between the two modes, as in any tab list.
    await userEvent.keyboard("{ArrowLeft}");
    expect(screen.getByRole("tab", { name: "Iniciar sesión" }).getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: "Iniciar sesión" }));
  });

  it("creates the account with the trimmed name on Enter", async () => {
    const deps = await renderScreen();
    await userEvent.click(screen.getByRole("tab", { name: "Crear cuenta" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Nombre" }), "  Ana Pérez  ");
    await userEvent.type(screen.getByRole("textbox", { name: "Correo electrónico" }), "Ana@X.es");
    await userEvent.type(screen.getByLabelText("Contraseña"), "secreto{Enter}");
    await act(async () => {});
    expect(deps.identity.calls).toEqual(["create Ana@X.es", "name Ana Pérez", "refresh"]);
  });

  it("signs in with what was typed and shows a failure as an alert", async () => {
    const deps = await renderScreen();
    await userEvent.type(screen.getByRole("textbox", { name: "Correo electrónico" }), "ana@x.es");
    await userEvent.type(screen.getByLabelText("Contraseña"), "mal");
    await userEvent.click(screen.getByRole("button", { name: "Iniciar sesión" }));
    expect(deps.identity.calls).toEqual(["signIn ana@x.es"]);
    expect((await screen.findByRole("alert")).textContent).toBe("Correo o contraseña incorrectos.");
  });

  it("reveals and hides the password", async () => {
    await renderScreen();
    const field = screen.getByLabelText("Contraseña");
    expect(field.getAttribute("type")).toBe("password");
    await userEvent.click(screen.getByRole("button", { name: "Mostrar contraseña" }));
    expect(field.getAttribute("type")).toBe("text");
    await userEvent.click(screen.getByRole("button", { name: "Ocultar contraseña" }));
    expect(field.getAttribute("type")).toBe("password");
  });

  it("walks the desktop Google flow: wait, open again, confirm a foreign link", async () => {
    const deps = await renderScreen(fakeDeps({ inHost: () => true }));
    await userEvent.click(screen.getByRole("button", { name: "Continuar con Google" }));
    expect(screen.getByText("Continúa en el navegador.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Continuar con Google" })).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Abrir de nuevo" }));
    expect(deps.opened).toHaveLength(2);
    const olderState = new URL(deps.opened[0] ?? "").searchParams.get("state");
    await act(async () => deps.emitLinks([`mirevo://auth?code=k1&state=${olderState}`]));
    await act(async () => {});

    const prompt = screen.getByRole("alertdialog", { name: "Confirmar cuenta" });
    expect(prompt.textContent).toContain("¿Entrar como google@x.es?");
    expect(deps.identity.calls).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Entrar" }));
    await act(async () => {});
    expect(deps.identity.calls).toEqual(["custom tok-k1"]);
  });

  it("goes back to the form on Cancelar", async () => {
    await renderScreen(fakeDeps({ inHost: () => true }));
    await userEvent.click(screen.getByRole("button", { name: "Continuar con Google" }));
    await userEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(screen.getByRole("button", { name: "Continuar con Google" })).toBeTruthy();
  });
});
