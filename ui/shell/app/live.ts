/** The record that starts a live meeting (in the window's live stage or the copilot window). */
export interface LiveMeetingConfig {
  meetingId: string;
  spaceName: string;
  spaceColor: string;
  project: string;
  title: string;
  saveAudio: boolean;
  userName: string;
}

export interface ResultSegment {
  text: string;
  start_ms: number;
  speaker: string;
}

/** What comes back when a live meeting ends. */
export interface MeetingResult {
  meetingId: string;
  segments: ResultSegment[];
}

export interface StartMeetingRequest {
  title: string;
  spaceId: string | null;
  projectId: string | null;
  saveAudio: boolean;
  quick?: boolean;
}

export const QUICK_RECORD_LABEL = "Grabación rápida";

/** Milliseconds from the stage's exit to opening the meeting, and to dropping the stage. */
export const STAGE_OPEN_DELAY_MS = 420;
export const STAGE_DROP_DELAY_MS = 760;
/** Milliseconds from the main window coming back to opening the meeting. */
export const COPILOT_OPEN_DELAY_MS = 380;
