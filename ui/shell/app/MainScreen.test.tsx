import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { MeetingCreateBody, MeetingRecord } from "../../api/types";
import { WorkspaceStore, type WorkspaceApi } from "../../workspace/store/store";
import { ThemeProvider } from "../appearance/ThemeProvider";
import { AuthProvider } from "../auth/AuthProvider";
import { fakeDeps } from "../auth/testing";
import MainScreen from "./MainScreen";

/** A meeting service in memory, with a switch to make it unreachable. */
function fakeService() {
  const calls: string[] = [];
  const state = { down: false };
  const meeting = (id: string, body: Partial<MeetingCreateBody> = {}): MeetingRecord =>
    ({
      id,
      title: body.title ?? null,
      space_id: body.space_id ?? null,
      project_id: body.project_id ?? null,
      status: "active",
      started_at: null,
      created_at: "2026-01-01T10:00:00Z",
      duration_seconds: null,
      participants: [],
    }) as MeetingRecord;
  const reachable = async () => {
    if (state.down) throw new TypeError("Failed to fetch");
  };
  const api = {
    currentWorkspace: async () => (await reachable(), { name: "Personal" }),
    spaces: async () => (await reachable(), [{ id: "s1", name: "Trabajo", icon: null, color: "#22C55E", description: null, meeting_count: 0 }]),
    projects: async () => (await reachable(), []),
    meetings: async () => (await reachable(), { items: [], total: 0 }),
    createMeeting: async (body: MeetingCreateBody) => {
      calls.push(`create ${JSON.stringify(body)}`);
      return meeting("m1", body);
    },
    startMeeting: async (id: string) => meeting(id),
    appendSegments: async () => undefined,
    stopMeeting: async (id: string, analyze = true) => {
      calls.push(`stop ${id} analyze=${analyze}`);
      return { ...meeting(id), status: "completed" };
    },
  };
  return { api: api as unknown as WorkspaceApi, calls, state };
}

async function renderMain(service = fakeService()) {
  const deps = fakeDeps();
  deps.identity.current = { email: "ana@x.es", displayName: "Ana Pérez" };
  const store = new WorkspaceStore(service.api);
  render(
    <ThemeProvider>
      <AuthProvider deps={deps}>
        <MainScreen store={store} />
      </AuthProvider>
    </ThemeProvider>,
  );
  await act(async () => {});
  return { service, store };
}

const ctrl = (key: string, code: string) => fireEvent.keyDown(window, { key, code, ctrlKey: true });

describe("main screen", () => {
  it("shows the load panel when the service is unreachable and recovers with Reintentar", async () => {
    const service = fakeService();
    service.state.down = true;
    await renderMain(service);
    expect(await screen.findByRole("heading", { name: "No pudimos conectar con Mirevo" })).toBeTruthy();
    expect(screen.getByText("Failed to fetch")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Cerrar sesión" })).toBeTruthy();

    service.state.down = false;
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    expect(await screen.findByRole("heading", { name: "Inicio" })).toBeTruthy();
    expect(screen.queryByText("No pudimos conectar con Mirevo")).toBeNull();
  });

  it("routes from the sidebar and the keyboard, with breadcrumbs for spaces", async () => {
    await renderMain();
    await screen.findByRole("heading", { name: "Inicio" });
    expect(screen.getByText("Ana Pérez")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Trabajo" }));
    expect(screen.getByRole("navigation", { name: "Ruta" }).textContent).toBe("EspaciosTrabajo");

    ctrl(",", "Comma");
    expect(await screen.findByRole("heading", { name: "Configuración" })).toBeTruthy();
    expect(screen.getByRole("navigation", { name: "Ruta" }).textContent).toBe("Configuración");
  });

  it("runs a quick recording from Ctrl+L: no title, no analysis, shortcuts inert meanwhile", async () => {
    const { service } = await renderMain();
    await screen.findByRole("heading", { name: "Inicio" });

    ctrl("l", "KeyL");
    ctrl("l", "KeyL");
    const stage = await screen.findByRole("dialog", { name: "Reunión en curso" });
    expect(stage.textContent).toContain("Grabación rápida");
    expect(service.calls).toEqual([
      `create ${JSON.stringify({ title: null, space_id: null, project_id: null, recording_enabled: false, language: "es" })}`,
    ]);

    // Shortcuts do nothing while the meeting runs.
    ctrl(",", "Comma");
    expect(screen.queryByRole("heading", { name: "Configuración" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Terminar" }));
    await waitFor(() => expect(service.calls).toContain("stop m1 analyze=false"));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Reunión en curso" })).toBeNull(), { timeout: 3000 });
    ctrl(",", "Comma");
    expect(await screen.findByRole("heading", { name: "Configuración" })).toBeTruthy();
  });
});

describe("main screen inside the host", () => {
  afterEach(() => {
    delete window.__MIREVO_HOST__;
  });

  function installHost() {
    const invoked: string[] = [];
    const host = {
      label: "main",
      invoke: async (cmd: string) => {
        invoked.push(cmd);
        return null;
      },
      registerChannel: () => 1,
      event: undefined as ((name: string, payload: unknown) => void) | undefined,
    };
    window.__MIREVO_HOST__ = host;
    return { host, invoked };
  }

  it("leaves Ctrl+L to the host's shortcut, starts once per host event, and brings the window back on copilot:end", async () => {
    const { host, invoked } = installHost();
    const { service } = await renderMain();
    await screen.findByRole("heading", { name: "Inicio" });

    ctrl("l", "KeyL");
    await act(async () => {});
    expect(service.calls).toEqual([]);

    await act(async () => host.event?.("mirevo:quick-record", null));
    await screen.findByRole("dialog", { name: "Reunión en curso" });
    expect(service.calls).toHaveLength(1);
    // A second press while the meeting is live does nothing.
    await act(async () => host.event?.("mirevo:quick-record", null));
    expect(service.calls).toHaveLength(1);

    await act(async () => host.event?.("copilot:end", { sessionId: "s-1", meetingId: "m1", segments: [] }));
    await waitFor(() => expect(service.calls).toContain("stop m1 analyze=false"));
    expect(invoked).toEqual(expect.arrayContaining(["window|show", "window|unminimize", "window|set_focus"]));
  });
});
