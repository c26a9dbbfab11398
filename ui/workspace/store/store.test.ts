import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api/errors";
import type { AppendSegment, MeetingRecord, MeetingStatus, SegmentRecord } from "../../api/types";
import { fetchTranscript, WorkspaceStore, type WorkspaceApi } from "./store";

type ApiFake = { [K in keyof WorkspaceApi]: ReturnType<typeof vi.fn> & WorkspaceApi[K] };

/** Every endpoint fails unless the test gives it a behaviour; the store must only call what it needs. */
function fakeApi(behaviour: Partial<WorkspaceApi>): ApiFake {
  const names: Array<keyof WorkspaceApi> = [
    "currentWorkspace", "spaces", "projects", "createSpace", "archiveSpace", "restoreSpace", "createProject",
    "updateProject", "archiveProject", "restoreProject", "meetings", "meeting", "createMeeting", "startMeeting",
    "updateMeeting", "stopMeeting", "deleteMeeting", "transcript", "uploadAudio", "analysis", "analyze",
    "updateActionItem", "actionItems", "memories", "deleteSegment", "deleteMemory", "appendSegments",
  ];
  const api = {} as Record<string, unknown>;
  for (const name of names) {
    api[name] = vi.fn(behaviour[name] ?? (async () => Promise.reject(new Error(`${name} no esperado`))));
  }
  return api as ApiFake;
}

function meeting(id: string, status: MeetingStatus = "completed", extra: Partial<MeetingRecord> = {}): MeetingRecord {
  return { id, status, created_at: "2024-06-01T10:00:00Z", title: `Reunión ${id}`, ...extra };
}

/** A service holding the given meetings, listing them 200 (or `pageSize`) at a time. */
function listing(records: MeetingRecord[], total = records.length) {
  return async ({ limit = 200, offset = 0 }: { limit?: number; offset?: number }) => ({
    items: records.slice(offset, offset + limit),
    total,
  });
}

const emptyWorkspace: Partial<WorkspaceApi> = {
  currentWorkspace: async () => ({ name: "Trabajo" }),
  spaces: async () => [],
  meetings: listing([]),
};

afterEach(() => {
  vi.useRealTimers();
});

describe("load", () => {
  it("gathers 450 meetings in three pages", async () => {
    const records = Array.from({ length: 450 }, (_, i) => meeting(`m${i}`));
    const api = fakeApi({ ...emptyWorkspace, meetings: listing(records) });
    const store = new WorkspaceStore(api);
    await store.load();
    expect(api.meetings.mock.calls.map(([q]) => q)).toEqual([
      { limit: 200, offset: 0 },
      { limit: 200, offset: 200 },
      { limit: 200, offset: 400 },
    ]);
    expect(store.getState().meetings).toHaveLength(450);
    expect(store.getState().status).toBe("ready");
  });

  it("stops at an empty page even when the total claims more", async () => {
    const api = fakeApi({ ...emptyWorkspace, meetings: listing([meeting("a"), meeting("b")], 900) });
    const store = new WorkspaceStore(api);
    await store.load();
    expect(api.meetings).toHaveBeenCalledTimes(2);
    expect(store.getState().meetings.map((m) => m.id)).toEqual(["a", "b"]);
  });

  it("publishes loading, then ready with spaces, projects and derived meetings", async () => {
    const api = fakeApi({
      currentWorkspace: async () => ({ name: null }),
      spaces: async () => [
        { id: "s1", name: "Trabajo", meeting_count: 2, icon: "rocket", color: "#22C55E" },
        { id: "s2", name: "Casa", meeting_count: 0, icon: "castle", color: null, description: null },
      ],
      projects: async (spaceId: string) =>
        spaceId === "s1" ? [{ id: "p1", name: "Lanzamiento", meeting_count: 1, status: "active" as const }] : [],
      meetings: listing([meeting("m1", "completed", { space_id: "s1", project_id: "p1" })]),
    });
    const store = new WorkspaceStore(api);
    const statuses: string[] = [];
    store.subscribe(() => statuses.push(store.getState().status));
    await store.load();
    expect(statuses[0]).toBe("loading");
    const state = store.getState();
    expect(state.status).toBe("ready");
    expect(state.spaces.map((s) => [s.name, s.icon, s.color, s.projects.length])).toEqual([
      ["Trabajo", "rocket", "#22C55E", 1],
      ["Casa", "folder", "#5B7CFF", 0],
    ]);
    expect(state.meetings[0]?.project).toBe("Lanzamiento");
  });

  it("turns any failure into status error and never rejects", async () => {
    const api = fakeApi({ ...emptyWorkspace, spaces: async () => Promise.reject(new ApiError(500, "Se cayó")) });
    const store = new WorkspaceStore(api);
    await expect(store.load()).resolves.toBeUndefined();
    expect(store.getState()).toMatchObject({ status: "error", error: "Se cayó" });
  });

  it("lets the latest of two overlapping loads decide", async () => {
    let first = true;
    let releaseFirst!: () => void;
    const api = fakeApi({
      ...emptyWorkspace,
      currentWorkspace: async () => {
        if (first) {
          first = false;
          await new Promise<void>((resolve) => {
            releaseFirst = resolve;
          });
          throw new Error("antigua");
        }
        return { name: "nueva" };
      },
    });
    const store = new WorkspaceStore(api);
    const older = store.load();
    await store.load();
    releaseFirst();
    await older;
    expect(store.getState()).toMatchObject({ status: "ready", workspace: { name: "nueva" } });
  });
});

describe("transcript paging", () => {
  it("takes 4500 segments in three requests after the last sequence number", async () => {
    const segments: SegmentRecord[] = Array.from({ length: 4500 }, (_, i) => ({
      id: `g${i}`,
      sequence_number: i * 2 + 1,
      start_ms: i * 1000,
      speaker_id: i % 2 ? "sp1" : null,
      text: `t${i}`,
    }));
    const api = fakeApi({
      transcript: async (_id, { after, limit = 2000 }) => {
        const from = after === null || after === undefined ? 0 : segments.findIndex((s) => s.sequence_number > after);
        const page = segments.slice(from, from + limit);
        return { speakers: [{ id: "sp1", display_name: "Ana" }], segments: page, has_more: from + limit < segments.length };
      },
    });
    const views = await fetchTranscript(api, "m1");
    expect(api.transcript.mock.calls.map(([, q]) => q)).toEqual([
      { after: null, limit: 2000 },
      { after: 3999, limit: 2000 },
      { after: 7999, limit: 2000 },
    ]);
    expect(views).toHaveLength(4500);
    expect(views[1]).toEqual({ id: "g1", t: "00:01", speaker: "Ana", text: "t1" });
    expect(views[0]?.speaker).toBe("Participante");
  });

  it("stops at a page without segments even if it claims more", async () => {
    const api = fakeApi({ transcript: async () => ({ speakers: [], segments: [], has_more: true }) });
    await expect(fetchTranscript(api, "m1")).resolves.toEqual([]);
    expect(api.transcript).toHaveBeenCalledTimes(1);
  });
});

describe("finishMeeting", () => {
  const segments = (n: number): AppendSegment[] =>
    Array.from({ length: n }, (_, i) => ({ text: `s${i}`, start_ms: i, speaker: "Tú" }));

  it("appends in chunks of 1000, one after another, then stops", async () => {
    const order: string[] = [];
    let inFlight = 0;
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("m1", "active")]),
      appendSegments: async (_id, chunk) => {
        inFlight += 1;
        expect(inFlight).toBe(1);
        await Promise.resolve();
        order.push(`append ${chunk.length} from ${chunk[0]?.text}`);
        inFlight -= 1;
      },
      stopMeeting: async (id, analyze) => {
        order.push(`stop ${analyze}`);
        return meeting(id, "processing");
      },
    });
    const store = new WorkspaceStore(api);
    await store.load();
    const finishing = store.finishMeeting("m1", segments(2500), false);
    expect(store.getState().meetings[0]?.saving).toBe(true);
    await finishing;
    expect(order).toEqual(["append 1000 from s0", "append 1000 from s1000", "append 500 from s2000", "stop false"]);
    expect(store.getState().meetings[0]).toMatchObject({ saving: false, status: "processing" });
    store.dispose();
  });

  it("only stops when there are no segments, and clears saving on failure", async () => {
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("m1", "active")]),
      stopMeeting: async () => Promise.reject(new ApiError(500, "No se pudo parar")),
    });
    const store = new WorkspaceStore(api);
    await store.load();
    await expect(store.finishMeeting("m1", [])).rejects.toMatchObject({ status: 500 });
    expect(api.appendSegments).not.toHaveBeenCalled();
    expect(api.stopMeeting).toHaveBeenCalledWith("m1", true);
    expect(store.getState().meetings[0]?.saving).toBe(false);
  });
});

describe("assignMeeting", () => {
  it("waits for the running finish of the same meeting before updating it", async () => {
    const order: string[] = [];
    let releaseStop!: () => void;
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("m1", "active")]),
      appendSegments: async () => {
        order.push("append");
      },
      stopMeeting: async (id) => {
        await new Promise<void>((resolve) => {
          releaseStop = resolve;
        });
        order.push("stop");
        return meeting(id, "completed");
      },
      updateMeeting: async (id, body) => {
        order.push(`update ${JSON.stringify(body)}`);
        return meeting(id, "completed", { title: body.title ?? null });
      },
      analyze: async (id) => {
        order.push("analyze");
        return meeting(id, "processing");
      },
    });
    const store = new WorkspaceStore(api);
    await store.load();
    const finishing = store.finishMeeting("m1", [{ text: "a", start_ms: 0, speaker: "Tú" }], false);
    const assigning = store.assignMeeting("m1", "s1", null, "  Retro  ");
    await vi.waitFor(() => expect(order).toEqual(["append"]));
    releaseStop();
    await Promise.all([finishing, assigning]);
    expect(order).toEqual(["append", "stop", 'update {"space_id":"s1","project_id":null,"title":"Retro"}', "analyze"]);
    expect(store.getState().meetings[0]?.status).toBe("processing");
    store.dispose();
  });

  it("sends no title when none was typed and ignores a 409 from analyze", async () => {
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("m1")]),
      updateMeeting: async (id) => meeting(id),
      analyze: async () => Promise.reject(new ApiError(409, "Ya se está analizando")),
    });
    const store = new WorkspaceStore(api);
    await store.load();
    await expect(store.assignMeeting("m1", null, null, "   ")).resolves.toBeUndefined();
    expect(api.updateMeeting).toHaveBeenCalledWith("m1", { space_id: null, project_id: null });
  });

  it("rejects with any other failure of analyze", async () => {
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("m1")]),
      updateMeeting: async (id) => meeting(id),
      analyze: async () => Promise.reject(new ApiError(500, "x")),
    });
    const store = new WorkspaceStore(api);
    await store.load();
    await expect(store.assignMeeting("m1", null, null)).rejects.toMatchObject({ status: 500 });
  });
});

describe("importRecording", () => {
  it("puts the uploaded meeting first", async () => {
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("old")]),
      createMeeting: async () => meeting("new", "created"),
      uploadAudio: async (id) => meeting(id, "processing"),
    });
    const store = new WorkspaceStore(api);
    await store.load();
    const recordedAt = new Date("2024-05-01T10:00:00Z");
    await store.importRecording(new Blob(["x"]), "Entrevista", "s1", null, recordedAt);
    expect(api.createMeeting).toHaveBeenCalledWith({ title: "Entrevista", space_id: "s1", project_id: null });
    expect(api.uploadAudio.mock.calls[0]?.[2]).toEqual({ recordedAt: "2024-05-01T10:00:00.000Z" });
    expect(store.getState().meetings.map((m) => m.id)).toEqual(["new", "old"]);
    store.dispose();
  });

  it("deletes the new meeting when the upload fails", async () => {
    const api = fakeApi({
      ...emptyWorkspace,
      createMeeting: async () => meeting("new", "created"),
      uploadAudio: async () => Promise.reject(new ApiError(413, "Archivo demasiado grande")),
      deleteMeeting: async () => Promise.reject(new Error("tampoco")),
    });
    const store = new WorkspaceStore(api);
    await store.load();
    await expect(store.importRecording(new Blob(["x"]), null, null, null, null)).rejects.toMatchObject({ status: 413 });
    expect(api.deleteMeeting).toHaveBeenCalledWith("new");
    expect(store.getState().meetings).toEqual([]);
  });
});

describe("status poll", () => {
  it("polls meetings in flight every 3 s, takes status changes only, and stops when none is left", async () => {
    vi.useFakeTimers();
    const served = new Map<string, MeetingRecord>([
      ["a", meeting("a", "processing", { title: "A" })],
      ["b", meeting("b", "processing", { title: "B" })],
      ["c", meeting("c", "completed")],
    ]);
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([...served.values()]),
      meeting: async (id) => served.get(id)!,
    });
    const store = new WorkspaceStore(api);
    await store.load();
    expect(api.meeting).not.toHaveBeenCalled();

    // b changes only its title: the held record stays.
    served.set("a", meeting("a", "completed", { title: "A analizada" }));
    served.set("b", meeting("b", "processing", { title: "B renombrada" }));
    await vi.advanceTimersByTimeAsync(3000);
    expect(api.meeting.mock.calls.map(([id]) => id).sort()).toEqual(["a", "b"]);
    expect(store.getState().version).toBe(1);
    expect(store.getState().meetings.map((m) => [m.id, m.status, m.title])).toEqual([
      ["a", "completed", "A analizada"],
      ["b", "processing", "B"],
      ["c", "completed", "Reunión c"],
    ]);

    api.meeting.mockClear();
    served.set("b", meeting("b", "failed"));
    await vi.advanceTimersByTimeAsync(3000);
    expect(api.meeting.mock.calls.map(([id]) => id)).toEqual(["b"]);
    expect(store.getState().version).toBe(2);

    api.meeting.mockClear();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(api.meeting).not.toHaveBeenCalled();
  });

  it("skips failed fetches and tries again next round", async () => {
    vi.useFakeTimers();
    let fail = true;
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("a", "starting")]),
      meeting: async (id) => (fail ? Promise.reject(new Error("red")) : meeting(id, "active")),
    });
    const store = new WorkspaceStore(api);
    await store.load();
    await vi.advanceTimersByTimeAsync(3000);
    expect(store.getState().meetings[0]?.status).toBe("starting");
    fail = false;
    await vi.advanceTimersByTimeAsync(3000);
    expect(store.getState().meetings[0]?.status).toBe("active");
    expect(store.getState().version).toBe(0);
    await vi.advanceTimersByTimeAsync(9000);
    expect(api.meeting).toHaveBeenCalledTimes(2);
  });

  it("keeps a single timer when the screen goes and comes back during a round", async () => {
    vi.useFakeTimers();
    let release!: () => void;
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("a", "processing")]),
      meeting: vi.fn(async (id: string) => {
        await new Promise<void>((resolve) => {
          release = resolve;
        });
        return meeting(id, "processing");
      }),
    });
    const store = new WorkspaceStore(api);
    await store.load();
    await vi.advanceTimersByTimeAsync(3000);
    expect(api.meeting).toHaveBeenCalledTimes(1);
    store.dispose();
    store.resume();
    release();
    await vi.advanceTimersByTimeAsync(3000);
    expect(api.meeting).toHaveBeenCalledTimes(2);
    release();
    await vi.advanceTimersByTimeAsync(3000);
    expect(api.meeting).toHaveBeenCalledTimes(3);
    store.dispose();
  });

  it("arms after a started meeting lands in front", async () => {
    vi.useFakeTimers();
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("old")]),
      createMeeting: async () => meeting("new", "created"),
      startMeeting: async (id) => meeting(id, "starting"),
      meeting: async (id) => meeting(id, "active"),
    });
    const store = new WorkspaceStore(api);
    await store.load();
    await store.startMeeting({ title: null, space_id: null, project_id: null, recording_enabled: true, language: "es" });
    expect(store.getState().meetings.map((m) => m.id)).toEqual(["new", "old"]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(api.meeting).toHaveBeenCalledWith("new");
    expect(store.getState().meetings[0]?.status).toBe("active");
  });
});

describe("version", () => {
  it("counts deletions, forgotten memories and ticked action items", async () => {
    const api = fakeApi({
      ...emptyWorkspace,
      meetings: listing([meeting("a"), meeting("b")]),
      deleteMeeting: async () => undefined,
      deleteMemory: async () => undefined,
      updateActionItem: async () => undefined,
    });
    const store = new WorkspaceStore(api);
    await store.load();
    await store.deleteMeeting("a");
    await store.forgetMemory("mem1");
    await store.setActionItemDone("b", "i1", true);
    await store.setActionItemDone("b", "i1", false);
    expect(store.getState().version).toBe(4);
    expect(store.getState().meetings.map((m) => m.id)).toEqual(["b"]);
    expect(api.updateActionItem.mock.calls.map(([, , body]) => body)).toEqual([{ status: "done" }, { status: "open" }]);
  });

  it("leaves everything alone when a request fails", async () => {
    const api = fakeApi({ ...emptyWorkspace, meetings: listing([meeting("a")]) });
    const store = new WorkspaceStore(api);
    await store.load();
    await expect(store.deleteMeeting("a")).rejects.toThrow();
    expect(store.getState()).toMatchObject({ version: 0, meetings: [{ id: "a" }] });
  });
});
