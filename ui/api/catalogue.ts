// One named operation per endpoint of the meeting service.

import { defaultApiClient, jsonOptions, queryText, type ApiClient, type QueryValue } from "./client";
import type {
  ActionItemRecord,
  ActionItemStatus,
  AnalysisRecord,
  AppendSegment,
  AskBody,
  AskReply,
  CopilotAnswerBody,
  DesktopExchangeReply,
  ItemsPage,
  MeetingCreateBody,
  MeetingPage,
  MeetingRecord,
  MeetingUpdateBody,
  MemoryRecord,
  Profile,
  ProjectCreateBody,
  ProjectRecord,
  ProjectUpdateBody,
  SpaceCreateBody,
  SpaceRecord,
  StreamEvent,
  TranscriptPage,
  UploadOptions,
  WorkspaceRecord,
} from "./types";

export interface MeetingsParams {
  limit?: number;
  offset?: number;
}

export interface TranscriptParams {
  after?: number | null;
  limit?: number;
}

export interface ActionItemsParams {
  status?: ActionItemStatus;
  limit?: number;
}

export interface MemoriesParams {
  meeting_id?: string | null;
  space_id?: string | null;
  limit?: number;
}

// Identifiers come from the service and are opaque; encoding them keeps one that happens to hold
// "/", "?" or "#" from reaching a different endpoint. Ordinary ids are unchanged by it.
const seg = (id: string): string => encodeURIComponent(id);

export function createApi(client: ApiClient) {
  const get = async <T>(path: string): Promise<T> => (await client.json(path)) as T;
  const send = async <T>(method: string, path: string, body?: unknown): Promise<T> =>
    (await client.json(path, jsonOptions(method, body))) as T;
  const done = async (method: string, path: string, body?: unknown): Promise<void> => {
    await client.json(path, jsonOptions(method, body));
  };
  const params = (record: object): Record<string, QueryValue> => record as Record<string, QueryValue>;

  return {
    health: () => get<unknown>("/health"),
    me: () => get<Profile>("/api/v1/auth/me"),
    exchangeDesktopCode: (code: string) =>
      send<DesktopExchangeReply>("POST", "/api/v1/auth/desktop/exchange", { code }),
    currentWorkspace: () => get<WorkspaceRecord>("/api/v1/workspaces/current"),
    spaces: () => get<SpaceRecord[]>("/api/v1/spaces"),
    createSpace: (body: SpaceCreateBody) => send<SpaceRecord>("POST", "/api/v1/spaces", body),
    archiveSpace: (spaceId: string) => done("DELETE", `/api/v1/spaces/${seg(spaceId)}`),
    restoreSpace: (spaceId: string) => done("POST", `/api/v1/spaces/${seg(spaceId)}/restore`),
    projects: (spaceId: string) => get<ProjectRecord[]>(`/api/v1/spaces/${seg(spaceId)}/projects`),
    createProject: (spaceId: string, body: ProjectCreateBody) =>
      send<ProjectRecord>("POST", `/api/v1/spaces/${seg(spaceId)}/projects`, body),
    updateProject: (projectId: string, body: ProjectUpdateBody) =>
      send<ProjectRecord>("PATCH", `/api/v1/projects/${seg(projectId)}`, body),
    archiveProject: (projectId: string) => done("DELETE", `/api/v1/projects/${seg(projectId)}`),
    restoreProject: (projectId: string) => done("POST", `/api/v1/projects/${seg(projectId)}/restore`),
    meetings: (query: MeetingsParams) => get<MeetingPage>(`/api/v1/meetings${queryText(params(query))}`),
    meeting: (meetingId: string) => get<MeetingRecord>(`/api/v1/meetings/${seg(meetingId)}`),
    createMeeting: (body: MeetingCreateBody) => send<MeetingRecord>("POST", "/api/v1/meetings", body),
    startMeeting: (meetingId: string) => send<MeetingRecord>("POST", `/api/v1/meetings/${seg(meetingId)}/start`),
    updateMeeting: (meetingId: string, body: MeetingUpdateBody) =>
      send<MeetingRecord>("PATCH", `/api/v1/meetings/${seg(meetingId)}`, body),
    stopMeeting: (meetingId: string, analyze = true) =>
      send<MeetingRecord>(
        "POST",
        `/api/v1/meetings/${seg(meetingId)}/stop${analyze ? "" : queryText({ analyze: "false" })}`,
      ),
    deleteMeeting: (meetingId: string) => done("DELETE", `/api/v1/meetings/${seg(meetingId)}`),
    transcript: (meetingId: string, query: TranscriptParams) =>
      get<TranscriptPage>(`/api/v1/meetings/${seg(meetingId)}/transcript${queryText(params(query))}`),
    uploadAudio: async (meetingId: string, file: Blob, options: UploadOptions = {}): Promise<MeetingRecord> => {
      const form = new FormData();
      form.append("file", file);
      form.append("analyze", options.analyze === false ? "false" : "true");
      form.append("replace", options.replace === true ? "true" : "false");
      if (options.recordedAt) form.append("recorded_at", options.recordedAt);
      return (await client.json(`/api/v1/meetings/${seg(meetingId)}/transcript/audio`, {
        method: "POST",
        body: form,
      })) as MeetingRecord;
    },
    analysis: (meetingId: string) => get<AnalysisRecord>(`/api/v1/meetings/${seg(meetingId)}/analysis`),
    analyze: (meetingId: string) => send<MeetingRecord>("POST", `/api/v1/meetings/${seg(meetingId)}/analyze`),
    updateActionItem: (meetingId: string, itemId: string, body: { status: ActionItemStatus }) =>
      done("PATCH", `/api/v1/meetings/${seg(meetingId)}/action-items/${seg(itemId)}`, body),
    actionItems: (query: ActionItemsParams) =>
      get<ItemsPage<ActionItemRecord>>(`/api/v1/action-items${queryText(params(query))}`),
    memories: (query: MemoriesParams) =>
      get<ItemsPage<MemoryRecord>>(`/api/v1/memories${queryText(params(query))}`),
    memory: (memoryId: string) => get<MemoryRecord>(`/api/v1/memories/${seg(memoryId)}`),
    searchMemories: (q: string, query: Record<string, QueryValue> = {}) =>
      get<unknown>(`/api/v1/memories/search${queryText({ q, ...query })}`),
    ask: (body: AskBody) => send<AskReply>("POST", "/api/v1/ask", body),
    deleteSegment: (meetingId: string, segmentId: string) =>
      done("DELETE", `/api/v1/meetings/${seg(meetingId)}/transcript/segments/${seg(segmentId)}`),
    deleteMemory: (memoryId: string) => done("DELETE", `/api/v1/memories/${seg(memoryId)}`),
    copilotAnswer: (
      meetingId: string,
      body: CopilotAnswerBody,
      onEvent: (event: StreamEvent) => void,
      signal?: AbortSignal,
    ) =>
      client.eventStream(
        `/api/v1/meetings/${seg(meetingId)}/copilot/answer`,
        { ...jsonOptions("POST", body), ...(signal ? { signal } : {}) },
        (event, data) => onEvent({ event, data }),
      ),
    appendSegments: (meetingId: string, segments: AppendSegment[]) =>
      done("POST", `/api/v1/meetings/${seg(meetingId)}/transcript/segments`, { segments }),
  };
}

export type Api = ReturnType<typeof createApi>;

/** The endpoint catalogue of the meeting service. */
export const api: Api = createApi(defaultApiClient);
