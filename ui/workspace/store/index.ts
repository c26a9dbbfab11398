export * from "./formats";
export * from "./views";
export { APPEND_CHUNK, fetchAllMeetings, fetchTranscript, MEETINGS_PAGE, POLL_MS, TRANSCRIPT_PAGE, WorkspaceStore } from "./store";
export type { WorkspaceApi, WorkspaceState, WorkspaceStatus } from "./store";
export { MeetingAnalysisLoader, MeetingTranscriptLoader, MemoryListQuery, OpenActionItemsQuery } from "./loaders";
export type { AnalysisState, TranscriptState } from "./loaders";
export {
  useMeetingAnalysis,
  useMeetingTranscript,
  useMemoryList,
  useOpenActionItems,
  useWorkspace,
  useWorkspaceStore,
  WorkspaceProvider,
} from "./react";
