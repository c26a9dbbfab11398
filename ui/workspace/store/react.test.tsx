import { act, cleanup, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MeetingRecord } from "../../api/types";
import { useMemoryList, useWorkspace, WorkspaceProvider } from "./react";
import { WorkspaceStore, type WorkspaceApi } from "./store";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Status() {
  const status = useWorkspace((s) => s.status);
  const meetings = useWorkspace((s) => s.meetings);
  return <p>{`${status}: ${meetings.map((m) => `${m.id}=${m.status}`).join(",")}`}</p>;
}

function Memories() {
  const memories = useMemoryList({ space_id: "s1", limit: 12 });
  return <p>{`memorias: ${memories.map((m) => m.value).join(",")}`}</p>;
}

describe("workspace bindings", () => {
  it("re-render on changes and keep polling after a strict-mode remount", async () => {
    vi.useFakeTimers();
    let served: MeetingRecord = { id: "m1", status: "processing", created_at: "2024-01-01T00:00:00Z" };
    let memoryCalls = 0;
    const api = {
      currentWorkspace: async () => ({ name: "Trabajo" }),
      spaces: async () => [],
      projects: async () => [],
      meetings: async () => ({ items: [served], total: 1 }),
      meeting: async () => served,
      memories: async () => ({
        items: [{ id: `mem${memoryCalls}`, memory_type: "fact" as const, content: `v${memoryCalls++}`, is_current: true }],
      }),
    } as unknown as WorkspaceApi;
    const store = new WorkspaceStore(api);
    render(
      <StrictMode>
        <WorkspaceProvider store={store}>
          <Status />
          <Memories />
        </WorkspaceProvider>
      </StrictMode>,
    );
    await act(() => store.load());
    expect(screen.getByText("ready: m1=processing")).toBeTruthy();

    served = { ...served, status: "completed" };
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.getByText("ready: m1=completed")).toBeTruthy();
    // The completion bumped the version, so the memory list was fetched again.
    expect(screen.getByText(/^memorias: v\d+$/).textContent).not.toBe("memorias: v0");
  });
});
