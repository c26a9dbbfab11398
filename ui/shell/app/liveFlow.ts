import { failureText } from "../../api/errors";
import type { AppendSegment, MeetingCreateBody, MeetingRecord } from "../../api/types";
import { findSpace, type SpaceView } from "../../workspace/store/views";
import { QUICK_RECORD_LABEL, type LiveMeetingConfig, type MeetingResult, type StartMeetingRequest } from "./live";
import type { MainScreenAction } from "./mainState";

export interface LiveFlowDeps {
  startMeeting(body: MeetingCreateBody): Promise<MeetingRecord>;
  finishMeeting(meetingId: string, segments: AppendSegment[], analyze: boolean): Promise<void>;
  spaces(): readonly SpaceView[];
  dispatch(action: MainScreenAction): void;
  inHost(): boolean;
  /** Offers the meeting to the copilot window; true when that window took it. */
  handOff(config: LiveMeetingConfig & { sessionId: string }): Promise<boolean>;
  userName(): string;
  /** Meetings started by quick record whose result has not come back yet. */
  quickIds: Set<string>;
  now(): number;
}

/** Creates and starts the meeting, then runs it in the copilot window or the in-window stage. */
export async function startLiveMeeting(deps: LiveFlowDeps, request: StartMeetingRequest): Promise<void> {
  const quick = request.quick === true;
  deps.dispatch({ type: "starting", value: true });
  let meeting: MeetingRecord;
  try {
    meeting = await deps.startMeeting({
      title: quick ? null : request.title,
      space_id: request.spaceId,
      project_id: request.projectId,
      recording_enabled: request.saveAudio,
      language: "es",
    });
  } finally {
    deps.dispatch({ type: "starting", value: false });
  }
  if (quick) deps.quickIds.add(meeting.id);

  const space = findSpace(deps.spaces(), request.spaceId);
  const project = request.projectId ? space.projects.find((p) => p.id === request.projectId) : undefined;
  const config: LiveMeetingConfig = {
    meetingId: meeting.id,
    spaceName: quick ? QUICK_RECORD_LABEL : request.spaceId ? space.name : "",
    spaceColor: space.color,
    project: project?.name ?? "",
    title: request.title,
    saveAudio: request.saveAudio,
    userName: deps.userName(),
  };
  deps.dispatch({ type: "live-starting" });

  if (deps.inHost()) {
    deps.dispatch({ type: "away", away: true });
    try {
      if (await deps.handOff({ ...config, sessionId: `s-${deps.now()}` })) return;
    } catch (error) {
      console.error("No se pudo abrir el widget", error);
    }
    deps.dispatch({ type: "away", away: false });
  }
  deps.dispatch({ type: "live-hold", config });
}

/** Stores a finished meeting in the background; answers whether it was a quick recording. */
export function finishLiveMeeting(deps: LiveFlowDeps, result: MeetingResult): boolean {
  const quick = deps.quickIds.delete(result.meetingId);
  deps.dispatch({ type: "save-error", message: null });
  deps.finishMeeting(result.meetingId, result.segments, !quick).catch((error: unknown) => {
    console.error("No se pudo guardar la reunión", error);
    deps.dispatch({ type: "save-error", message: failureText(error) });
  });
  return quick;
}

/** Until the copilot window can take meetings, every meeting runs in the main window. */
export async function declineHandOff(): Promise<boolean> {
  return false;
}
