import { describe, expect, it, vi } from "vitest";
import type { AnalysisRecord, MemoryRecord } from "../../api/types";
import { MeetingAnalysisLoader, MeetingTranscriptLoader, MemoryListQuery } from "./loaders";
import type { WorkspaceState } from "./store";

const memory: MemoryRecord = { id: "mem1", memory_type: "fact", content: "Usa Postgres", is_current: true };
const emptyAnalysis: AnalysisRecord = { summary: null, decisions: [], action_items: [], topics: [] };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("MeetingAnalysisLoader", () => {
  const store = { setActionItemDone: vi.fn(async () => {}), forgetMemory: vi.fn(async () => {}) };

  it.each([
    ["nothing at all", emptyAnalysis, [], null],
    ["only one memory", emptyAnalysis, [memory], "analysis"],
    ["only a summary", { ...emptyAnalysis, summary: { executive_summary: "S" } }, [], "analysis"],
  ] as const)("shows %s as %s", async (_name, analysis, memories, shown) => {
    const api = { analysis: async () => analysis, memories: async () => ({ items: [...memories] }) };
    const loader = new MeetingAnalysisLoader(api, store, "m1", "completed");
    loader.activate();
    await settle();
    const state = loader.getState();
    expect(state.status).toBe("ready");
    expect(state.status === "ready" && (state.analysis === null ? null : "analysis")).toBe(shown);
  });

  it("fetches nothing while the meeting is in flight, then fetches when it completes", async () => {
    const api = {
      analysis: vi.fn(async () => ({ ...emptyAnalysis, summary: { executive_summary: "S" } })),
      memories: vi.fn(async () => Promise.reject(new Error("sin memorias"))),
    };
    const loader = new MeetingAnalysisLoader(api, store, "m1", "processing");
    loader.activate();
    await settle();
    expect(loader.getState()).toEqual({ status: "loading" });
    expect(api.analysis).not.toHaveBeenCalled();
    loader.setInputs("m1", "completed");
    await settle();
    expect(api.memories).toHaveBeenCalledWith({ meeting_id: "m1", limit: 100 });
    // A failed memories request counts as none.
    expect(loader.getState()).toMatchObject({ status: "ready", analysis: { summary: "S", memories: [] } });
  });

  it("reports a failed analysis request as an error holding the failure", async () => {
    const failure = new Error("500");
    const api = { analysis: async () => Promise.reject(failure), memories: async () => ({ items: [] }) };
    const loader = new MeetingAnalysisLoader(api, store, "m1", "completed");
    loader.activate();
    await settle();
    expect(loader.getState()).toEqual({ status: "error", error: failure });
  });

  it("drops a reply that arrives after the meeting changed", async () => {
    const first = deferred<AnalysisRecord>();
    const api = {
      analysis: vi.fn((id: string) =>
        id === "m1" ? first.promise : Promise.resolve({ ...emptyAnalysis, summary: { executive_summary: "de m2" } }),
      ),
      memories: async () => ({ items: [] }),
    };
    const loader = new MeetingAnalysisLoader(api, store, "m1", "completed");
    loader.activate();
    loader.setInputs("m2", "completed");
    await settle();
    first.resolve({ ...emptyAnalysis, summary: { executive_summary: "de m1" } });
    await settle();
    expect(loader.getState()).toMatchObject({ status: "ready", analysis: { summary: "de m2" } });
  });

  it("ticks an action item at once and puts it back when the service refuses", async () => {
    const analysis: AnalysisRecord = {
      ...emptyAnalysis,
      action_items: [{ id: "i1", title: "Enviar", status: "open", meeting_id: "m1" }],
    };
    const refusal = deferred<void>();
    const failingStore = { setActionItemDone: vi.fn(() => refusal.promise), forgetMemory: vi.fn(async () => {}) };
    const loader = new MeetingAnalysisLoader(
      { analysis: async () => analysis, memories: async () => ({ items: [memory] }) },
      failingStore,
      "m1",
      "completed",
    );
    loader.activate();
    await settle();
    const done = () => {
      const state = loader.getState();
      return state.status === "ready" ? state.analysis?.actions[0]?.done : undefined;
    };
    const toggling = loader.toggleActionItem("i1");
    expect(done()).toBe(true);
    expect(failingStore.setActionItemDone).toHaveBeenCalledWith("m1", "i1", true);
    refusal.reject(new Error("409"));
    await expect(toggling).rejects.toThrow("409");
    expect(done()).toBe(false);

    await loader.forgetMemory("mem1");
    expect(loader.getState()).toMatchObject({ status: "ready", analysis: { memories: [] } });
  });
});

describe("MeetingTranscriptLoader", () => {
  it("loads, removes a segment only after the service agrees, and reloads on a new key", async () => {
    const transcript = vi.fn(async () => ({
      speakers: [],
      segments: [
        { id: "g1", sequence_number: 1, start_ms: 0, text: "hola" },
        { id: "g2", sequence_number: 2, start_ms: 1000, text: "adiós" },
      ],
      has_more: false,
    }));
    let refuse = true;
    const api = {
      transcript,
      deleteSegment: vi.fn(async () => (refuse ? Promise.reject(new Error("no")) : undefined)),
    };
    const loader = new MeetingTranscriptLoader(api, "m1", "processing|false");
    loader.activate();
    await settle();
    await expect(loader.removeSegment("g1")).rejects.toThrow("no");
    expect(loader.getState()).toMatchObject({ status: "ready", segments: [{ id: "g1" }, { id: "g2" }] });
    refuse = false;
    await loader.removeSegment("g1");
    expect(loader.getState()).toMatchObject({ status: "ready", segments: [{ id: "g2" }] });

    loader.setInputs("m1", "processing|false");
    expect(transcript).toHaveBeenCalledTimes(1);
    loader.setInputs("m1", "completed|false");
    await settle();
    expect(transcript).toHaveBeenCalledTimes(2);
  });

  it("ignores replies after its screen has gone", async () => {
    const reply = deferred<never>();
    const loader = new MeetingTranscriptLoader(
      { transcript: () => reply.promise, deleteSegment: async () => {} },
      "m1",
    );
    loader.activate();
    loader.deactivate();
    reply.reject(new Error("tarde"));
    await settle();
    expect(loader.getState()).toEqual({ status: "loading" });
  });
});

describe("MemoryListQuery", () => {
  function versionSource() {
    const listeners = new Set<() => void>();
    let state = { version: 0 } as WorkspaceState;
    return {
      getState: () => state,
      subscribe: (listener: () => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      bump: () => {
        state = { ...state, version: state.version + 1 };
        for (const listener of listeners) listener();
      },
      other: () => {
        state = { ...state, status: "ready" };
        for (const listener of listeners) listener();
      },
    };
  }

  it("refetches on a new version or query, keeping the old list until the reply, and empties on failure", async () => {
    const store = versionSource();
    const replies = [deferred<{ items: MemoryRecord[] }>(), deferred<{ items: MemoryRecord[] }>(), deferred<{ items: MemoryRecord[] }>()];
    let call = 0;
    const memories = vi.fn(() => replies[call++]!.promise);
    const query = new MemoryListQuery({ memories }, store, { space_id: "s1", limit: 12 });
    query.activate();
    expect(query.getState()).toEqual([]);
    replies[0]!.resolve({ items: [memory] });
    await settle();
    expect(query.getState().map((m) => m.value)).toEqual(["Usa Postgres"]);

    store.other();
    query.setQuery({ space_id: "s1", limit: 12 });
    expect(memories).toHaveBeenCalledTimes(1);

    store.bump();
    expect(memories).toHaveBeenCalledTimes(2);
    expect(query.getState()).toHaveLength(1);
    replies[1]!.reject(new Error("caída"));
    await settle();
    expect(query.getState()).toEqual([]);

    query.setQuery({ space_id: "s2", limit: 12 });
    expect(memories).toHaveBeenLastCalledWith({ space_id: "s2", limit: 12 });
    query.deactivate();
    store.bump();
    expect(memories).toHaveBeenCalledTimes(3);
  });
});
