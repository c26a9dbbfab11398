import type { LiveMeetingConfig } from "./live";
import { HOME, type View } from "./views";

export interface MainScreenState {
  view: View;
  selectedMeeting: { id: string; startMs: number | null } | null;
  paletteOpen: boolean;
  newMeeting: { open: boolean; spaceId: string | null };
  upload: { open: boolean; spaceId: string | null };
  newSpaceOpen: boolean;
  assignMeetingId: string | null;
  saveError: string | null;
  quickError: string | null;
  deletedSpace: { id: string; name: string; undoError: string | null } | null;
  live: { config: LiveMeetingConfig; leaving: boolean } | null;
  away: boolean;
  /** A meeting is being created and started on the service. */
  starting: boolean;
  quickStartInFlight: boolean;
}

export const initialMainScreen: MainScreenState = {
  view: HOME,
  selectedMeeting: null,
  paletteOpen: false,
  newMeeting: { open: false, spaceId: null },
  upload: { open: false, spaceId: null },
  newSpaceOpen: false,
  assignMeetingId: null,
  saveError: null,
  quickError: null,
  deletedSpace: null,
  live: null,
  away: false,
  starting: false,
  quickStartInFlight: false,
};

export type MainScreenAction =
  | { type: "navigate"; view: View }
  | { type: "open-meeting"; id: string; startMs: number | null }
  | { type: "close-meeting" }
  | { type: "palette"; open: boolean | "toggle" }
  | { type: "new-meeting"; open: boolean; spaceId?: string | null }
  | { type: "upload"; open: boolean; spaceId?: string | null }
  | { type: "new-space"; open: boolean }
  | { type: "assign"; meetingId: string | null }
  | { type: "save-error"; message: string | null }
  | { type: "quick-start"; inFlight: boolean; error?: string | null }
  | { type: "space-deleted"; id: string; name: string }
  | { type: "undo-error"; message: string | null }
  | { type: "drop-undo" }
  | { type: "starting"; value: boolean }
  | { type: "live-starting" }
  | { type: "away"; away: boolean }
  | { type: "live-hold"; config: LiveMeetingConfig }
  | { type: "live-leaving" }
  | { type: "live-drop" };

export function mainScreenReducer(state: MainScreenState, action: MainScreenAction): MainScreenState {
  switch (action.type) {
    case "navigate":
      return { ...state, selectedMeeting: null, view: action.view };
    case "open-meeting":
      return { ...state, selectedMeeting: { id: action.id, startMs: action.startMs } };
    case "close-meeting":
      return { ...state, selectedMeeting: null };
    case "palette":
      return { ...state, paletteOpen: action.open === "toggle" ? !state.paletteOpen : action.open };
    case "new-meeting":
      return {
        ...state,
        paletteOpen: action.open ? false : state.paletteOpen,
        newMeeting: { open: action.open, spaceId: action.spaceId ?? null },
      };
    case "upload":
      return { ...state, upload: { open: action.open, spaceId: action.spaceId ?? null } };
    case "new-space":
      return { ...state, newSpaceOpen: action.open };
    case "assign":
      return { ...state, assignMeetingId: action.meetingId };
    case "save-error":
      return { ...state, saveError: action.message };
    case "quick-start":
      return {
        ...state,
        quickStartInFlight: action.inFlight,
        quickError: action.error === undefined ? state.quickError : action.error,
      };
    case "space-deleted":
      return { ...state, deletedSpace: { id: action.id, name: action.name, undoError: null }, view: HOME, selectedMeeting: null };
    case "undo-error":
      return state.deletedSpace ? { ...state, deletedSpace: { ...state.deletedSpace, undoError: action.message } } : state;
    case "drop-undo":
      return { ...state, deletedSpace: null };
    case "starting":
      return { ...state, starting: action.value };
    case "live-starting":
      // Everything that could cover the live meeting goes away.
      return {
        ...state,
        newMeeting: { open: false, spaceId: null },
        upload: { open: false, spaceId: null },
        assignMeetingId: null,
        paletteOpen: false,
        selectedMeeting: null,
        live: state.live ? { ...state.live, leaving: false } : null,
      };
    case "away":
      return { ...state, away: action.away };
    case "live-hold":
      return { ...state, live: { config: action.config, leaving: false } };
    case "live-leaving":
      return state.live ? { ...state, live: { ...state.live, leaving: true } } : state;
    case "live-drop":
      return { ...state, live: null };
  }
}

/** While a meeting runs (in the stage or the copilot window) shortcuts and quick record are inert. */
export function meetingRunning(state: MainScreenState): boolean {
  return state.starting || state.live !== null || state.away;
}
