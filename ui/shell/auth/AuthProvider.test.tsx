import { act, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, it } from "vitest";
import { ApiError } from "../../api/errors";
import { AuthProvider, useAuth, type Account } from "./AuthProvider";
import { fakeDeps, type FakeDeps } from "./testing";

let account: Account;
function Probe() {
  const current = useAuth();
  useEffect(() => {
    account = current;
  });
  return <output data-testid="state">{current.loading ? "loading" : (current.firebaseUser?.email ?? "nobody")}</output>;
}

async function start(deps: FakeDeps) {
  render(
    <AuthProvider deps={deps}>
      <Probe />
    </AuthProvider>,
  );
  expect(screen.getByTestId("state").textContent).toBe("loading");
  await act(async () => {});
  return deps;
}

const flush = () => act(async () => {});

describe("account state", () => {
  it("shows the restored state without a transition, then animates sign-in and sign-out from their buttons", async () => {
    const deps = fakeDeps();
    deps.identity.accounts.set("ana@x.es", { password: "secreto", user: { email: "ana@x.es", displayName: "Ana" } });
    await start(deps);
    expect(screen.getByTestId("state").textContent).toBe("nobody");
    expect(deps.transitions).toEqual([]);

    await act(() => account.signIn("ana@x.es", "secreto", { x: 10, y: 20 }));
    expect(screen.getByTestId("state").textContent).toBe("ana@x.es");
    expect(account.profile?.email).toBe("ana@x.es");
    expect(deps.transitions).toEqual([{ x: 10, y: 20 }]);

    await act(() => account.signOut({ x: 5, y: 6 }));
    expect(screen.getByTestId("state").textContent).toBe("nobody");
    expect(deps.transitions).toEqual([{ x: 10, y: 20 }, { x: 5, y: 6 }]);
  });

  it("keeps the boot state until the restored user's profile arrives; a failed fetch keeps the user", async () => {
    let fail!: (e: Error) => void;
    const deps = fakeDeps({ me: () => new Promise((_, reject) => (fail = reject)) });
    deps.identity.current = { email: "ana@x.es", displayName: null };
    render(
      <AuthProvider deps={deps}>
        <Probe />
      </AuthProvider>,
    );
    await flush();
    expect(screen.getByTestId("state").textContent).toBe("loading");
    await act(async () => fail(new Error("Failed to fetch")));
    expect(screen.getByTestId("state").textContent).toBe("ana@x.es");
    expect(account.profile).toBeNull();
    expect(account.error).toBe("No se pudo sincronizar con el servidor: Failed to fetch");
  });

  it.each([
    ["wrong password", () => account.signIn("ana@x.es", "mal"), "Correo o contraseña incorrectos."],
    ["closed pop-up", () => account.signInWithGoogle(), null],
  ])("maps a failed %s to its message", async (_, run, message) => {
    await start(fakeDeps());
    await act(async () => {
      await run();
    });
    expect(account.error).toBe(message);
  });

  it("creates an account without a name in one step, and with a name renames, refreshes and refetches", async () => {
    let meCalls = 0;
    const deps = fakeDeps();
    const me = deps.me;
    deps.me = () => {
      meCalls++;
      return me();
    };
    await start(deps);
    await act(() => account.signUp("sin@x.es", "secreto", null));
    expect(deps.identity.calls).toEqual(["create sin@x.es"]);
    expect(meCalls).toBe(1);

    await act(() => account.signOut());
    deps.identity.calls = [];
    meCalls = 0;
    await act(() => account.signUp("con@x.es", "secreto", "Ana Pérez"));
    expect(deps.identity.calls).toEqual(["create con@x.es", "name Ana Pérez", "refresh"]);
    expect(meCalls).toBe(2);
    expect(account.firebaseUser?.displayName).toBe("Ana Pérez");
  });
});

describe("desktop sign-in links", () => {
  const link = (code: string, state?: string) => `mirevo://auth?code=${code}${state ? `&state=${state}` : ""}`;

  it("opens the site with a fresh state and signs in directly when the link carries it", async () => {
    const deps = await start(fakeDeps({ inHost: () => true }));
    await act(() => account.signInWithGoogle({ x: 1, y: 1 }));
    expect(account.waitingForBrowser).toBe(true);
    const opened = deps.opened[0] ?? "";
    const state = /^https:\/\/site\.test\/entrar\?desde=app&state=([0-9a-f]{32})$/.exec(opened)?.[1];
    expect(state).toBeDefined();

    await act(async () => deps.emitLinks([link("c1", state)]));
    await flush();
    expect(deps.identity.calls).toContain("custom tok-c1");
    expect(account.waitingForBrowser).toBe(false);
    expect(account.linkToConfirm).toBeNull();
    expect(screen.getByTestId("state").textContent).toBe("google@x.es");
  });

  it("asks before using a link it did not ask for, and handles each code once", async () => {
    const deps = await start(
      fakeDeps({ inHost: () => true, launchLinks: async () => [link("c1", "feedbeef")] }),
    );
    await flush();
    expect(deps.exchanged).toEqual(["c1"]);
    expect(account.linkToConfirm).toEqual({ email: "google@x.es" });
    expect(deps.identity.calls).toEqual([]);

    await act(async () =>
      deps.emitLinks([link("c1"), "https://auth?code=x", "mirevo://other?code=y", "mirevo://auth?state=z", "no es url", 7]),
    );
    expect(deps.exchanged).toEqual(["c1"]);

    await act(() => account.confirmLink());
    expect(deps.identity.calls).toEqual(["custom tok-c1"]);
    expect(screen.getByTestId("state").textContent).toBe("google@x.es");
  });

  it("treats a link after Cancelar like a stranger's, and No es mía clears the prompt", async () => {
    const deps = await start(fakeDeps({ inHost: () => true }));
    await act(() => account.signInWithGoogle());
    const state = new URL(deps.opened[0] ?? "").searchParams.get("state") ?? "";
    act(() => account.cancelBrowserSignIn());
    expect(account.waitingForBrowser).toBe(false);
    await act(async () => deps.emitLinks([link("c2", state)]));
    await flush();
    expect(account.linkToConfirm).toEqual({ email: "google@x.es" });
    act(() => account.rejectLink());
    expect(account.linkToConfirm).toBeNull();
    expect(deps.identity.calls).toEqual([]);
  });

  it("ignores a link while signed in, though it ends the browser wait", async () => {
    const deps = fakeDeps({ inHost: () => true });
    deps.identity.current = { email: "ana@x.es", displayName: null };
    await start(deps);
    await act(() => account.signInWithGoogle());
    await act(async () => deps.emitLinks([link("c3")]));
    expect(account.waitingForBrowser).toBe(false);
    expect(deps.exchanged).toEqual([]);
  });

  it.each([
    [new ApiError(401, "used"), "El enlace para entrar caducó. Vuelve a pulsar «Continuar con Google»."],
    [new ApiError(500, "boom"), "No se pudo conectar con el servidor para terminar de entrar."],
    [new TypeError("Failed to fetch"), "No se pudo conectar con el servidor para terminar de entrar."],
  ])("shows the exchange failure %s as its sign-in message", async (failure, message) => {
    const deps = await start(
      fakeDeps({
        inHost: () => true,
        exchangeDesktopCode: () => Promise.reject(failure),
      }),
    );
    await act(async () => deps.emitLinks([link("c4")]));
    await flush();
    expect(account.error).toBe(message);
  });

  it("subscribes to nothing in a browser", async () => {
    const deps = await start(fakeDeps({ launchLinks: async () => [link("c5")] }));
    await act(async () => deps.emitLinks([link("c6")]));
    expect(deps.exchanged).toEqual([]);
  });
});
