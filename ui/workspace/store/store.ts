// The main window's single owner of workspace data.

import type { Api } from "../../api/catalogue";
import { ApiError, failureText } from "../../api/errors";
import type {
  AppendSegment,
  MeetingCreateBody,
  MeetingRecord,
  ProjectCreateBody,
  ProjectRecord,
  ProjectUpdateBody,
  SpaceCreateBody,
  SpaceRecord,
  WorkspaceRecord,
} from "../../api/types";
import { isInFlight, toMeetingView, toSegmentViews, toSpaceView, type MeetingView, type SegmentView, type SpaceView } from "./views";

export type WorkspaceStatus = "idle" | "loading" | "ready" | "error";

export interface WorkspaceState {
  status: WorkspaceStatus;
  error: string | null;
  workspace: WorkspaceRecord | null;
  spaces: SpaceView[];
  meetings: MeetingView[];
  /** Bumped whenever lists of memories or open action items may have changed. */
  version: number;
}

/** The endpoints the store and its loaders call. */
export type WorkspaceApi = Pick<
  Api,
  | "currentWorkspace"
  | "spaces"
  | "projects"
  | "createSpace"
  | "archiveSpace"
  | "restoreSpace"
  | "createProject"
  | "updateProject"
  | "archiveProject"
  | "restoreProject"
  | "meetings"
  | "meeting"
  | "createMeeting"
  | "startMeeting"
  | "updateMeeting"
  | "stopMeeting"
  | "deleteMeeting"
  | "transcript"
  | "uploadAudio"
  | "analysis"
  | "analyze"
  | "updateActionItem"
  | "actionItems"
  | "memories"
  | "deleteSegment"
  | "deleteMemory"
  | "appendSegments"
>;

export const MEETINGS_PAGE = 200;
export const TRANSCRIPT_PAGE = 2000;
export const APPEND_CHUNK = 1000;
export const POLL_MS = 3000;

const initialState: WorkspaceState = {
  status: "idle",
  error: null,
  workspace: null,
  spaces: [],
  meetings: [],
  version: 0,
};

/** Every meeting of the user, 200 at a time. */
export async function fetchAllMeetings(api: Pick<WorkspaceApi, "meetings">): Promise<MeetingRecord[]> {
  const all: MeetingRecord[] = [];
  for (let offset = 0; ; offset += MEETINGS_PAGE) {
    const page = await api.meetings({ limit: MEETINGS_PAGE, offset });
    all.push(...page.items);
    // An empty page ends the walk even when total claims more, or a shrinking list would loop forever.
    if (page.items.length === 0 || all.length >= page.total) return all;
  }
}

/** Every stored segment of one meeting, 2000 at a time after the last sequence number. */
export async function fetchTranscript(
  api: Pick<WorkspaceApi, "transcript">,
  meetingId: string,
): Promise<SegmentView[]> {
  const all: SegmentView[] = [];
  let after: number | null = null;
  for (;;) {
    const page = await api.transcript(meetingId, { after, limit: TRANSCRIPT_PAGE });
    all.push(...toSegmentViews(page));
    const last = page.segments[page.segments.length - 1];
    if (!page.has_more || last === undefined) return all;
    after = last.sequence_number;
  }
}

async function fetchSpaces(api: Pick<WorkspaceApi, "spaces" | "projects">): Promise<SpaceView[]> {
  const spaces: SpaceRecord[] = await api.spaces();
  const projects: ProjectRecord[][] = await Promise.all(spaces.map((space) => api.projects(space.id)));
  return spaces.map((space, i) => toSpaceView(space, projects[i] ?? []));
}

interface RunningFinish {
  done: Promise<void>;
}

export class WorkspaceStore {
  private state: WorkspaceState = initialState;
  private records: MeetingRecord[] = [];
  private readonly saving = new Set<string>();
  private readonly finishes = new Map<string, RunningFinish>();
  private readonly listeners = new Set<() => void>();
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  /** A round is fetching; arming waits for its end, which arms again itself. */
  private polling = false;
  private loadGeneration = 0;
  private disposed = false;

  constructor(readonly api: WorkspaceApi) {}

  getState = (): WorkspaceState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Stops the poll until `resume`; the owning screen has gone. */
  dispose(): void {
    this.disposed = true;
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  /** Undoes `dispose` (a screen mounted again) and polls again if meetings are in flight. */
  resume(): void {
    this.disposed = false;
    this.armPoll();
  }

  private publish(changes: Partial<WorkspaceState>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of [...this.listeners]) listener();
  }

  private meetingViews(spaces: SpaceView[] = this.state.spaces): MeetingView[] {
    return this.records.map((record) => toMeetingView(record, spaces, this.saving.has(record.id)));
  }

  private publishMeetings(extra: Partial<WorkspaceState> = {}): void {
    this.publish({ meetings: this.meetingViews(extra.spaces ?? this.state.spaces), ...extra });
  }

  private bumpVersion(): void {
    this.publish({ version: this.state.version + 1 });
  }

  /** Loads everything afresh. Never rejects: a failure shows as status "error". */
  async load(): Promise<void> {
    const generation = ++this.loadGeneration;
    this.publish({ status: "loading", error: null });
    try {
      const [workspace, spaces, meetings] = await Promise.all([
        this.api.currentWorkspace(),
        fetchSpaces(this.api),
        fetchAllMeetings(this.api),
      ]);
      // A retry started meanwhile owns the outcome.
      if (generation !== this.loadGeneration) return;
      this.records = meetings;
      this.publish({
        status: "ready",
        error: null,
        workspace: workspace ?? null,
        spaces,
        meetings: this.meetingViews(spaces),
      });
      this.armPoll();
    } catch (error) {
      if (generation !== this.loadGeneration) return;
      this.publish({ status: "error", error: failureText(error) });
    }
  }

  async reloadSpaces(): Promise<void> {
    const spaces = await fetchSpaces(this.api);
    this.publishMeetings({ spaces });
  }

  private reloadSpacesInBackground(): void {
    this.reloadSpaces().catch(() => {});
  }

  async createSpace(body: SpaceCreateBody): Promise<SpaceRecord> {
    const space = await this.api.createSpace(body);
    await this.reloadSpaces();
    return space;
  }

  async archiveSpace(spaceId: string): Promise<void> {
    await this.api.archiveSpace(spaceId);
    await this.reloadSpaces();
  }

  async restoreSpace(spaceId: string): Promise<void> {
    await this.api.restoreSpace(spaceId);
    await this.reloadSpaces();
  }

  async createProject(spaceId: string, body: ProjectCreateBody): Promise<ProjectRecord> {
    const project = await this.api.createProject(spaceId, body);
    await this.reloadSpaces();
    return project;
  }

  async updateProject(projectId: string, body: ProjectUpdateBody): Promise<ProjectRecord> {
    const project = await this.api.updateProject(projectId, body);
    await this.reloadSpaces();
    return project;
  }

  async archiveProject(projectId: string): Promise<void> {
    await this.api.archiveProject(projectId);
    await this.reloadSpaces();
  }

  async restoreProject(projectId: string): Promise<void> {
    await this.api.restoreProject(projectId);
    await this.reloadSpaces();
  }

  /**
   * Puts a meeting record in the list: first when `front` is set or the id is new, else in place.
   */
  private upsertMeeting(record: MeetingRecord, front = true): void {
    const index = this.records.findIndex((held) => held.id === record.id);
    if (front || index === -1) {
      this.records = [record, ...this.records.filter((held) => held.id !== record.id)];
    } else {
      this.records = this.records.map((held, i) => (i === index ? record : held));
    }
    this.publishMeetings();
    this.armPoll();
  }

  /** Creates and starts a live meeting; it goes to the front of the list. */
  async startMeeting(body: MeetingCreateBody): Promise<MeetingRecord> {
    const created = await this.api.createMeeting(body);
    const started = await this.api.startMeeting(created.id);
    this.upsertMeeting(started, true);
    return started;
  }

  /** Stores the segments still held by the interface and stops the meeting on the service. */
  finishMeeting(meetingId: string, segments: AppendSegment[], analyze = true): Promise<void> {
    // Entered before the first request so that an assignment issued right away waits for it.
    const entry: RunningFinish = { done: Promise.resolve() };
    this.finishes.set(meetingId, entry);
    this.saving.add(meetingId);
    this.publishMeetings();
    entry.done = (async () => {
      try {
        for (let start = 0; start < segments.length; start += APPEND_CHUNK) {
          await this.api.appendSegments(meetingId, segments.slice(start, start + APPEND_CHUNK));
        }
        const stopped = await this.api.stopMeeting(meetingId, analyze);
        this.upsertMeeting(stopped, false);
      } finally {
        this.saving.delete(meetingId);
        if (this.finishes.get(meetingId) === entry) this.finishes.delete(meetingId);
        this.publishMeetings();
        this.reloadSpacesInBackground();
      }
    })();
    return entry.done;
  }

  /** Files a meeting into a space and project (and renames it), then asks for its analysis. */
  async assignMeeting(
    meetingId: string,
    spaceId: string | null,
    projectId: string | null,
    title?: string | null,
  ): Promise<void> {
    const running = this.finishes.get(meetingId);
    if (running) await running.done;
    const trimmed = title?.trim();
    const updated = await this.api.updateMeeting(meetingId, {
      space_id: spaceId,
      project_id: projectId,
      ...(trimmed ? { title: trimmed } : {}),
    });
    this.upsertMeeting(updated, false);
    this.reloadSpacesInBackground();
    try {
      this.upsertMeeting(await this.api.analyze(meetingId), false);
    } catch (error) {
      // 409: the service is already analysing it, which is what was asked for.
      if (error instanceof ApiError && error.status === 409) return;
      throw error;
    }
  }

  async reanalyzeMeeting(meetingId: string): Promise<void> {
    this.upsertMeeting(await this.api.analyze(meetingId), false);
  }

  /** Creates a meeting for a recorded file and uploads it; no empty meeting is left on failure. */
  async importRecording(
    file: Blob,
    title: string | null,
    spaceId: string | null,
    projectId: string | null,
    recordedAt: Date | string | null,
  ): Promise<MeetingRecord> {
    const created = await this.api.createMeeting({ title, space_id: spaceId, project_id: projectId });
    let uploaded: MeetingRecord;
    try {
      uploaded = await this.api.uploadAudio(created.id, file, {
        recordedAt: recordedAt instanceof Date ? recordedAt.toISOString() : recordedAt,
      });
    } catch (error) {
      await this.api.deleteMeeting(created.id).catch(() => {});
      throw error;
    }
    this.upsertMeeting(uploaded, true);
    this.reloadSpacesInBackground();
    return uploaded;
  }

  async deleteMeeting(meetingId: string): Promise<void> {
    await this.api.deleteMeeting(meetingId);
    this.records = this.records.filter((record) => record.id !== meetingId);
    this.publishMeetings({ version: this.state.version + 1 });
    this.reloadSpacesInBackground();
  }

  async forgetMemory(memoryId: string): Promise<void> {
    await this.api.deleteMemory(memoryId);
    this.bumpVersion();
  }

  async setActionItemDone(meetingId: string, itemId: string, done: boolean): Promise<void> {
    await this.api.updateActionItem(meetingId, itemId, { status: done ? "done" : "open" });
    this.bumpVersion();
  }

  private armPoll(): void {
    if (this.disposed || this.pollTimer !== null || this.polling) return;
    if (!this.records.some((record) => isInFlight(record.status))) return;
    this.pollTimer = setTimeout(() => void this.pollRound(), POLL_MS);
  }

  private async pollRound(): Promise<void> {
    this.pollTimer = null;
    this.polling = true;
    const ids = this.records.filter((record) => isInFlight(record.status)).map((record) => record.id);
    let results: PromiseSettledResult<MeetingRecord>[];
    try {
      results = await Promise.allSettled(ids.map((id) => this.api.meeting(id)));
    } finally {
      this.polling = false;
    }
    if (this.disposed) return;
    let settled = false;
    for (const result of results) {
      if (result.status !== "fulfilled") continue;
      const fetched = result.value;
      const index = this.records.findIndex((held) => held.id === fetched.id);
      const held = this.records[index];
      // Only a status change is taken: the held record may carry newer edits than the poll's.
      if (held === undefined || held.status === fetched.status) continue;
      this.records = this.records.map((record, i) => (i === index ? fetched : record));
      if (fetched.status === "completed" || fetched.status === "failed") settled = true;
    }
    this.publishMeetings(settled ? { version: this.state.version + 1 } : {});
    this.armPoll();
  }
}
