// Loaders owned by one screen each. A loader fetches while active; replies that arrive after its
// inputs changed or after it was deactivated are dropped.

import type { MemoriesParams } from "../../api/catalogue";
import { failureText } from "../../api/errors";
import type { ActionItemRecord, AnalysisRecord, MeetingStatus, MemoryRecord } from "../../api/types";
import { fetchTranscript, type WorkspaceApi, type WorkspaceStore } from "./store";
import { isEmptyAnalysis, isInFlight, toAnalysisView, toMemoryView, type AnalysisView, type MemoryView, type SegmentView } from "./views";

abstract class Loader<S> {
  private listeners = new Set<() => void>();
  protected active = false;
  /** Increments on every input change and deactivation; a reply from an older one is stale. */
  protected generation = 0;

  protected constructor(protected state: S) {}

  getState = (): S => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  protected set(state: S): void {
    this.state = state;
    for (const listener of [...this.listeners]) listener();
  }

  /** Starts (again) after a deactivation, fetching afresh. */
  activate(): void {
    if (this.active) return;
    this.active = true;
    this.generation += 1;
    this.fetch(this.generation);
  }

  /** Drops every reply still on its way; the screen has gone. */
  deactivate(): void {
    this.active = false;
    this.generation += 1;
    this.onDeactivate();
  }

  protected onDeactivate(): void {}

  protected refetch(): void {
    this.generation += 1;
    if (this.active) this.fetch(this.generation);
  }

  protected current(generation: number): boolean {
    return this.active && generation === this.generation;
  }

  protected abstract fetch(generation: number): void;
}

export type TranscriptState =
  | { status: "loading" }
  | { status: "ready"; segments: SegmentView[] }
  | { status: "error"; message: string };

/** All stored segments of one meeting, fetched again when the meeting or the reload key changes. */
export class MeetingTranscriptLoader extends Loader<TranscriptState> {
  constructor(
    private readonly api: Pick<WorkspaceApi, "transcript" | "deleteSegment">,
    private meetingId: string,
    private reloadKey: string = "",
  ) {
    super({ status: "loading" });
  }

  setInputs(meetingId: string, reloadKey = ""): void {
    if (meetingId === this.meetingId && reloadKey === this.reloadKey) return;
    this.meetingId = meetingId;
    this.reloadKey = reloadKey;
    this.refetch();
  }

  protected fetch(generation: number): void {
    this.set({ status: "loading" });
    fetchTranscript(this.api, this.meetingId).then(
      (segments) => {
        if (this.current(generation)) this.set({ status: "ready", segments });
      },
      (error: unknown) => {
        if (this.current(generation)) this.set({ status: "error", message: failureText(error) });
      },
    );
  }

  /** Deletes one segment on the service, then drops it from the list; a failure leaves the list as it was. */
  async removeSegment(segmentId: string): Promise<void> {
    const meetingId = this.meetingId;
    await this.api.deleteSegment(meetingId, segmentId);
    if (meetingId !== this.meetingId || this.state.status !== "ready") return;
    this.set({ status: "ready", segments: this.state.segments.filter((segment) => segment.id !== segmentId) });
  }
}

export type AnalysisState =
  | { status: "loading" }
  | { status: "ready"; analysis: AnalysisView | null }
  | { status: "error"; error: unknown };

/** The analysis of one meeting with its memories; nothing is fetched while the meeting is in flight. */
export class MeetingAnalysisLoader extends Loader<AnalysisState> {
  constructor(
    private readonly api: Pick<WorkspaceApi, "analysis" | "memories">,
    private readonly store: Pick<WorkspaceStore, "setActionItemDone" | "forgetMemory">,
    private meetingId: string,
    private status: MeetingStatus,
  ) {
    super({ status: "loading" });
  }

  setInputs(meetingId: string, status: MeetingStatus): void {
    if (meetingId === this.meetingId && status === this.status) return;
    this.meetingId = meetingId;
    this.status = status;
    this.refetch();
  }

  retry(): void {
    this.refetch();
  }

  protected fetch(generation: number): void {
    this.set({ status: "loading" });
    if (isInFlight(this.status)) return;
    const meetingId = this.meetingId;
    const memories = this.api
      .memories({ meeting_id: meetingId, limit: 100 })
      .then((page) => page.items)
      .catch((): MemoryRecord[] => []);
    Promise.all([this.api.analysis(meetingId), memories]).then(
      ([analysis, memoryRecords]: [AnalysisRecord, MemoryRecord[]]) => {
        if (!this.current(generation)) return;
        this.set({
          status: "ready",
          analysis: isEmptyAnalysis(analysis, memoryRecords) ? null : toAnalysisView(analysis, memoryRecords),
        });
      },
      (error: unknown) => {
        if (this.current(generation)) this.set({ status: "error", error });
      },
    );
  }

  private replaceAnalysis(change: (analysis: AnalysisView) => AnalysisView): void {
    if (this.state.status !== "ready" || this.state.analysis === null) return;
    this.set({ status: "ready", analysis: change(this.state.analysis) });
  }

  private setDone(itemId: string, done: boolean): void {
    this.replaceAnalysis((analysis) => ({
      ...analysis,
      actions: analysis.actions.map((action) => (action.id === itemId ? { ...action, done } : action)),
    }));
  }

  /** Ticks or unticks an action item at once, undoing the tick when the service refuses it. */
  async toggleActionItem(itemId: string): Promise<void> {
    if (this.state.status !== "ready" || this.state.analysis === null) return;
    const item = this.state.analysis.actions.find((action) => action.id === itemId);
    if (!item) return;
    const previous = item.done;
    this.setDone(itemId, !previous);
    try {
      await this.store.setActionItemDone(this.meetingId, itemId, !previous);
    } catch (error) {
      this.setDone(itemId, previous);
      throw error;
    }
  }

  async forgetMemory(memoryId: string): Promise<void> {
    await this.store.forgetMemory(memoryId);
    this.replaceAnalysis((analysis) => ({
      ...analysis,
      memories: analysis.memories.filter((memory) => memory.id !== memoryId),
    }));
  }
}

type VersionSource = Pick<WorkspaceStore, "getState" | "subscribe">;

/** A list refreshed when its query or the store's version changes, kept in place until the new reply. */
abstract class VersionedList<T, Q> extends Loader<T[]> {
  private unsubscribe: (() => void) | null = null;
  private seenVersion: number;
  private queryKey: string;

  protected constructor(
    private readonly store: VersionSource,
    protected query: Q,
  ) {
    super([]);
    this.seenVersion = store.getState().version;
    this.queryKey = JSON.stringify(query);
  }

  override activate(): void {
    if (this.active) return;
    this.unsubscribe = this.store.subscribe(() => {
      const { version } = this.store.getState();
      if (version === this.seenVersion) return;
      this.seenVersion = version;
      this.refetch();
    });
    this.seenVersion = this.store.getState().version;
    super.activate();
  }

  protected override onDeactivate(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  setQuery(query: Q): void {
    const key = JSON.stringify(query);
    if (key === this.queryKey) return;
    this.queryKey = key;
    this.query = query;
    this.refetch();
  }

  protected fetch(generation: number): void {
    this.request().then(
      (items) => {
        if (this.current(generation)) this.set(items);
      },
      () => {
        if (this.current(generation)) this.set([]);
      },
    );
  }

  protected abstract request(): Promise<T[]>;
}

export class MemoryListQuery extends VersionedList<MemoryView, MemoriesParams> {
  constructor(
    private readonly api: Pick<WorkspaceApi, "memories">,
    store: VersionSource,
    query: MemoriesParams,
  ) {
    super(store, query);
  }

  protected async request(): Promise<MemoryView[]> {
    return (await this.api.memories(this.query)).items.map(toMemoryView);
  }
}

export class OpenActionItemsQuery extends VersionedList<ActionItemRecord, number> {
  constructor(
    private readonly api: Pick<WorkspaceApi, "actionItems">,
    store: VersionSource,
    limit = 5,
  ) {
    super(store, limit);
  }

  protected async request(): Promise<ActionItemRecord[]> {
    return (await this.api.actionItems({ status: "open", limit: this.query })).items;
  }
}
