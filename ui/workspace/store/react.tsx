// Using the workspace store and its loaders from components.

import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { api } from "../../api/catalogue";
import type { MemoriesParams } from "../../api/catalogue";
import type { MeetingStatus } from "../../api/types";
import {
  MeetingAnalysisLoader,
  MeetingTranscriptLoader,
  MemoryListQuery,
  OpenActionItemsQuery,
} from "./loaders";
import { WorkspaceStore, type WorkspaceState } from "./store";

const WorkspaceContext = createContext<WorkspaceStore | null>(null);

/**
 * Provides a workspace store to the tree below. Without a `store` prop a fresh one over the
 * service is made for the provider's lifetime (the main screen's, which is rebuilt per sign-in).
 */
export function WorkspaceProvider({ store, children }: { store?: WorkspaceStore; children: ReactNode }) {
  const [own] = useState(() => store ?? new WorkspaceStore(api));
  const value = store ?? own;
  useEffect(() => {
    value.resume();
    return () => value.dispose();
  }, [value]);
  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}

export function useWorkspaceStore(): WorkspaceStore {
  const store = useContext(WorkspaceContext);
  if (!store) throw new Error("useWorkspaceStore fuera de WorkspaceProvider");
  return store;
}

/** One field (or any derived value with a stable identity) of the store's state. */
export function useWorkspace<T>(select: (state: WorkspaceState) => T): T {
  const store = useWorkspaceStore();
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
}

interface Activatable {
  activate(): void;
  deactivate(): void;
  subscribe(listener: () => void): () => void;
}

function useActive<L extends Activatable, S>(loader: L, getState: () => S): S {
  useEffect(() => {
    loader.activate();
    return () => loader.deactivate();
  }, [loader]);
  return useSyncExternalStore(loader.subscribe, getState);
}

export function useMeetingTranscript(meetingId: string, reloadKey = "") {
  const store = useWorkspaceStore();
  const [loader] = useState(() => new MeetingTranscriptLoader(store.api, meetingId, reloadKey));
  useEffect(() => loader.setInputs(meetingId, reloadKey), [loader, meetingId, reloadKey]);
  const state = useActive(loader, loader.getState);
  return { state, removeSegment: (segmentId: string) => loader.removeSegment(segmentId) };
}

export function useMeetingAnalysis(meetingId: string, status: MeetingStatus) {
  const store = useWorkspaceStore();
  const [loader] = useState(() => new MeetingAnalysisLoader(store.api, store, meetingId, status));
  useEffect(() => loader.setInputs(meetingId, status), [loader, meetingId, status]);
  const state = useActive(loader, loader.getState);
  return {
    state,
    toggleActionItem: (itemId: string) => loader.toggleActionItem(itemId),
    forgetMemory: (memoryId: string) => loader.forgetMemory(memoryId),
    retry: () => loader.retry(),
  };
}

export function useMemoryList(query: MemoriesParams) {
  const store = useWorkspaceStore();
  const [loader] = useState(() => new MemoryListQuery(store.api, store, query));
  useEffect(() => loader.setQuery(query), [loader, query]);
  return useActive(loader, loader.getState);
}

export function useOpenActionItems(limit = 5) {
  const store = useWorkspaceStore();
  const [loader] = useState(() => new OpenActionItemsQuery(store.api, store, limit));
  useEffect(() => loader.setQuery(limit), [loader, limit]);
  return useActive(loader, loader.getState);
}
