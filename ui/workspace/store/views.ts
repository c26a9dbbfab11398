// What the screens display, derived from the service's records.

import type {
  ActionItemRecord,
  AnalysisRecord,
  MeetingRecord,
  MeetingStatus,
  MemoryRecord,
  MemoryType,
  ProjectRecord,
  ProjectStatus,
  SpaceRecord,
  SummaryEntry,
  TranscriptPage,
} from "../../api/types";
import {
  formatClock,
  formatDuration,
  formatShortDate,
  formatTime,
  localIsoDate,
  weekdayAbbreviation,
} from "./formats";

export const MEETING_STATUS_LABELS: Record<MeetingStatus, string | null> = {
  created: "Sin iniciar",
  starting: "Iniciando",
  active: "En curso",
  processing: "Procesando",
  completed: null,
  failed: "Con error",
};

export const PROJECT_STATUS_LABELS: Record<ProjectStatus, string> = {
  active: "Activo",
  paused: "En pausa",
  completed: "Completado",
};

export const MEMORY_TYPE_LABELS: Record<MemoryType, string> = {
  fact: "Dato",
  decision: "Decisión",
  person: "Persona",
  preference: "Preferencia",
  commitment: "Compromiso",
  deadline: "Plazo",
  project_state: "Estado del proyecto",
  concept: "Concepto",
};

/** Space icon keys, in the order offered when creating a space. */
export const SPACE_ICON_KEYS = [
  "briefcase",
  "graduation-cap",
  "rocket",
  "book-open",
  "users",
  "lightbulb",
  "code",
  "flask-conical",
  "heart",
  "house",
] as const;
export type SpaceIconKey = (typeof SPACE_ICON_KEYS)[number];
export type SpaceGlyph = SpaceIconKey | "folder";

/** Space colours, in the order offered; the first is the default. */
export const SPACE_COLORS = ["#5B7CFF", "#22C55E", "#F59E0B", "#A78BFA", "#EF4444", "#06B6D4", "#EC4899"] as const;
export const DEFAULT_SPACE_COLOR = SPACE_COLORS[0];

/** The workspace's display name. */
export function workspaceName(workspace: { name?: string | null } | null | undefined): string {
  return workspace?.name || "Personal";
}

export function isInFlight(status: MeetingStatus): boolean {
  return status === "processing" || status === "starting";
}

export function spaceGlyph(icon: string | null | undefined): SpaceGlyph {
  return (SPACE_ICON_KEYS as readonly string[]).includes(icon ?? "") ? (icon as SpaceIconKey) : "folder";
}

export interface ProjectView {
  id: string;
  name: string;
  description: string;
  meetings: number;
  status: ProjectStatus | null;
}

export interface SpaceView {
  id: string;
  name: string;
  description: string;
  color: string;
  icon: SpaceGlyph;
  meetings: number;
  projects: ProjectView[];
}

export const NoSpace: SpaceView = Object.freeze({
  id: "",
  name: "Sin espacio",
  description: "",
  color: "#8A8F98",
  icon: "folder",
  meetings: 0,
  projects: Object.freeze([]) as unknown as ProjectView[],
}) as SpaceView;

export function toProjectView(project: ProjectRecord): ProjectView {
  return {
    id: project.id,
    name: project.name,
    description: project.description ?? "",
    meetings: project.meeting_count,
    status: project.status ?? null,
  };
}

export function toSpaceView(space: SpaceRecord, projects: ProjectRecord[]): SpaceView {
  return {
    id: space.id,
    name: space.name,
    description: space.description ?? "",
    color: space.color ?? DEFAULT_SPACE_COLOR,
    icon: spaceGlyph(space.icon),
    meetings: space.meeting_count,
    projects: projects.map(toProjectView),
  };
}

/** The space with that id, or `NoSpace` for an empty, null or unknown id. */
export function findSpace(spaces: readonly SpaceView[], id: string | null | undefined): SpaceView {
  if (!id) return NoSpace;
  return spaces.find((space) => space.id === id) ?? NoSpace;
}

export interface MeetingView {
  id: string;
  title: string;
  untitled: boolean;
  spaceId: string | null;
  projectId: string | null;
  project: string;
  status: MeetingStatus;
  /** Local calendar date (YYYY-MM-DD) the day arithmetic uses. */
  iso: string;
  day: string;
  weekday: string;
  time: string;
  duration: string;
  durationSeconds: number | null;
  participants: string[];
  guests: string[];
  saving: boolean;
}

// Until the service knows the length: the stage of a meeting not yet recorded or broken; a dash
// while it is being processed.
function pendingDuration(status: MeetingStatus): string {
  return status === "created" || status === "starting" || status === "active" || status === "failed"
    ? (MEETING_STATUS_LABELS[status] ?? "—")
    : "—";
}

function participantName(participant: { name?: string | null; email?: string | null }): string {
  return participant.name || participant.email || "Participante";
}

export function toMeetingView(meeting: MeetingRecord, spaces: readonly SpaceView[], saving = false): MeetingView {
  const moment = new Date(meeting.started_at ?? meeting.created_at);
  const projectName = meeting.project_id
    ? (spaces.flatMap((space) => space.projects).find((project) => project.id === meeting.project_id)?.name ?? "")
    : "";
  const seconds = meeting.duration_seconds ?? null;
  const participants = meeting.participants ?? [];
  return {
    id: meeting.id,
    title: meeting.title ?? "Reunión sin título",
    untitled: meeting.title === null || meeting.title === undefined,
    spaceId: meeting.space_id ?? null,
    projectId: meeting.project_id ?? null,
    project: projectName,
    status: meeting.status,
    iso: localIsoDate(moment),
    day: formatShortDate(moment),
    weekday: weekdayAbbreviation(moment),
    time: formatTime(moment),
    duration: seconds === null ? pendingDuration(meeting.status) : formatDuration(seconds),
    durationSeconds: seconds,
    participants: participants.map(participantName),
    guests: participants.filter((p) => !p.is_owner).map(participantName),
    saving,
  };
}

/** The badge a meeting row shows, or null for none. */
export function statusBadge(meeting: Pick<MeetingView, "saving" | "status">): string | null {
  if (meeting.saving) return "Guardando";
  switch (meeting.status) {
    case "active":
      return "En curso";
    case "processing":
      return "Procesando";
    case "failed":
      return "Con error";
    default:
      return null;
  }
}

export interface SegmentView {
  id: string;
  t: string;
  speaker: string;
  text: string;
}

export function toSegmentViews(page: TranscriptPage): SegmentView[] {
  const names = new Map(page.speakers.map((speaker) => [speaker.id, speaker.display_name ?? ""]));
  return page.segments.map((segment) => ({
    id: segment.id,
    t: formatClock(segment.start_ms),
    speaker: (segment.speaker_id ? names.get(segment.speaker_id) : "") || "Participante",
    text: segment.text,
  }));
}

export interface ActionItemView {
  id: string;
  title: string;
  owner: string;
  due?: string;
  done: boolean;
}

export function toActionItemView(item: ActionItemRecord): ActionItemView {
  return {
    id: item.id,
    title: item.title,
    owner: item.owner ?? "Sin responsable",
    ...(item.due_date ? { due: formatShortDate(item.due_date) } : {}),
    done: item.status === "done",
  };
}

export interface MemoryView {
  id: string;
  type: MemoryType;
  title: string;
  value: string;
  isCurrent: boolean;
  updated: string;
  meetingId: string;
  sourceTitle: string;
  sourceTime: string;
  speaker: string | null;
  quote: string | null;
}

export function toMemoryView(memory: MemoryRecord): MemoryView {
  const meeting = memory.meetings?.[0];
  const segment = memory.segments?.[0];
  let updated = "";
  if (!memory.is_current && memory.valid_until) updated = `Hasta el ${formatShortDate(memory.valid_until)}`;
  else if (memory.valid_from) updated = `Desde el ${formatShortDate(memory.valid_from)}`;
  return {
    id: memory.id,
    type: memory.memory_type,
    title: memory.title ?? MEMORY_TYPE_LABELS[memory.memory_type] ?? memory.memory_type,
    value: memory.content,
    isCurrent: memory.is_current,
    updated,
    meetingId: meeting?.id ?? segment?.meeting_id ?? "",
    sourceTitle: meeting?.title ?? "Reunión sin título",
    sourceTime: segment ? formatClock(segment.start_ms) : "",
    speaker: segment ? (segment.speaker ?? null) : null,
    quote: segment ? segment.text : null,
  };
}

export interface DecisionView {
  text: string;
  t: string;
}

export interface AnalysisView {
  summary: string;
  keyPoints: string[];
  facts: string[];
  questions: string[];
  risks: string[];
  followUps: string[];
  decisions: DecisionView[];
  actions: ActionItemView[];
  topics: string[];
  memories: MemoryView[];
}

function entryTexts(entries: SummaryEntry[] | null | undefined): string[] {
  return (entries ?? [])
    .map((entry) => (typeof entry === "string" ? entry : (entry?.text ?? "")))
    .filter((text) => text !== "");
}

export function toAnalysisView(analysis: AnalysisRecord, memories: MemoryRecord[]): AnalysisView {
  const structured = analysis.summary?.structured_summary;
  return {
    summary: analysis.summary?.executive_summary ?? "",
    keyPoints: entryTexts(structured?.key_points),
    facts: entryTexts(structured?.important_facts),
    questions: entryTexts(structured?.open_questions),
    risks: entryTexts(structured?.risks),
    followUps: entryTexts(structured?.follow_ups),
    decisions: (analysis.decisions ?? []).map((decision) => ({
      text: decision.content,
      t: decision.decided_at_ms === null || decision.decided_at_ms === undefined ? "" : formatClock(decision.decided_at_ms),
    })),
    actions: (analysis.action_items ?? []).map(toActionItemView),
    topics: (analysis.topics ?? []).map((topic) => topic.name),
    memories: memories.map(toMemoryView),
  };
}

/** True when an analysis has nothing to show: no summary, decisions, action items nor memories. */
export function isEmptyAnalysis(analysis: AnalysisRecord, memories: MemoryRecord[]): boolean {
  return (
    !analysis.summary &&
    (analysis.decisions ?? []).length === 0 &&
    (analysis.action_items ?? []).length === 0 &&
    memories.length === 0
  );
}
