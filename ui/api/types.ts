// Records exchanged with the meeting service, as the interface reads and writes them.
// Wire members are snake_case; fields marked optional may be null or absent.

export type MeetingStatus = "created" | "starting" | "active" | "processing" | "completed" | "failed";
export type ProjectStatus = "active" | "paused" | "completed";
export type ActionItemStatus = "open" | "done";
export type MemoryType =
  | "fact"
  | "decision"
  | "person"
  | "preference"
  | "commitment"
  | "deadline"
  | "project_state"
  | "concept";

export interface Profile {
  email: string | null;
  first_name: string | null;
  last_name: string | null;
}

export interface DesktopExchangeReply {
  custom_token: string;
  email: string;
}

export interface WorkspaceRecord {
  name?: string | null;
}

export interface SpaceRecord {
  id: string;
  name: string;
  icon?: string | null;
  color?: string | null;
  description?: string | null;
  meeting_count: number;
}

export interface SpaceCreateBody {
  name: string;
  description: string | null;
  icon: string;
  color: string;
}

export interface ProjectRecord {
  id: string;
  name: string;
  description?: string | null;
  meeting_count: number;
  status?: ProjectStatus | null;
}

export interface ProjectCreateBody {
  name: string;
  description: string | null;
}

export interface ProjectUpdateBody {
  name: string;
  description: string | null;
  status: ProjectStatus | null;
}

export interface ParticipantRecord {
  name?: string | null;
  email?: string | null;
  is_owner: boolean;
}

export interface MeetingRecord {
  id: string;
  title?: string | null;
  space_id?: string | null;
  project_id?: string | null;
  status: MeetingStatus;
  started_at?: string | null;
  created_at: string;
  duration_seconds?: number | null;
  participants?: ParticipantRecord[] | null;
}

export interface MeetingPage {
  items: MeetingRecord[];
  total: number;
}

/** Body of a meeting started live. */
export interface MeetingCreateBody {
  title: string | null;
  space_id: string | null;
  project_id: string | null;
  recording_enabled?: boolean;
  language?: "es";
}

export interface MeetingUpdateBody {
  space_id: string | null;
  project_id: string | null;
  title?: string;
}

export interface SpeakerRecord {
  id: string;
  display_name?: string | null;
}

export interface SegmentRecord {
  id: string;
  sequence_number: number;
  start_ms: number;
  speaker_id?: string | null;
  text: string;
}

export interface TranscriptPage {
  speakers: SpeakerRecord[];
  segments: SegmentRecord[];
  has_more: boolean;
}

export interface AppendSegment {
  text: string;
  start_ms: number;
  speaker: string;
}

export type SummaryEntry = string | { text?: string | null };

export interface StructuredSummary {
  key_points?: SummaryEntry[] | null;
  important_facts?: SummaryEntry[] | null;
  open_questions?: SummaryEntry[] | null;
  risks?: SummaryEntry[] | null;
  follow_ups?: SummaryEntry[] | null;
}

export interface SummaryRecord {
  executive_summary?: string | null;
  structured_summary?: StructuredSummary | null;
}

export interface DecisionRecord {
  content: string;
  decided_at_ms?: number | null;
}

export interface ActionItemRecord {
  id: string;
  title: string;
  owner?: string | null;
  due_date?: string | null;
  status: ActionItemStatus;
  meeting_id: string;
}

export interface TopicRecord {
  name: string;
}

export interface AnalysisRecord {
  summary?: SummaryRecord | null;
  decisions?: DecisionRecord[] | null;
  action_items?: ActionItemRecord[] | null;
  topics?: TopicRecord[] | null;
}

export interface MeetingReference {
  id: string;
  title?: string | null;
  started_at?: string | null;
  created_at: string;
}

export interface SegmentReference {
  meeting_id: string;
  start_ms: number;
  speaker?: string | null;
  text: string;
}

export interface MemoryRecord {
  id: string;
  memory_type: MemoryType;
  title?: string | null;
  content: string;
  is_current: boolean;
  valid_from?: string | null;
  valid_until?: string | null;
  meetings?: MeetingReference[] | null;
  segments?: SegmentReference[] | null;
}

export interface ItemsPage<T> {
  items: T[];
}

export interface AskBody {
  question: string;
  space_id: string | null;
}

export interface AskSource {
  number: number;
  memory: MemoryRecord;
}

export interface AskReply {
  answer: string;
  sources: AskSource[];
}

export interface CopilotAnswerBody {
  question: string;
  question_id: string;
  speaker_id: string | null;
  detected_at_ms: number;
}

/** One event of a streamed reply: its name and its data parsed as JSON (null when empty). */
export interface StreamEvent {
  event: string;
  data: unknown;
}

export interface UploadOptions {
  analyze?: boolean;
  replace?: boolean;
  /** ISO instant of the recording. */
  recordedAt?: string | null;
}
