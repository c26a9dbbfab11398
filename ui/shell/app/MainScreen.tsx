import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import { failureText } from "../../api/errors";
import { Button } from "../../kit";
import { WorkspaceProvider, useWorkspace, useWorkspaceStore } from "../../workspace/store/react";
import type { WorkspaceStore } from "../../workspace/store/store";
import { findSpace } from "../../workspace/store/views";
import { isInHost } from "../bridge/host";
import { listen, whileWanted } from "../bridge/events";
import { currentWindow } from "../bridge/windows";
import { useAuth } from "../auth/AuthProvider";
import type { Point } from "../appearance/wavePath";
import { Banners } from "./Banners";
import { Sidebar, TopBar } from "./Frame";
import { decideShortcut } from "./keyboard";
import {
  COPILOT_OPEN_DELAY_MS,
  QUICK_RECORD_LABEL,
  STAGE_DROP_DELAY_MS,
  STAGE_OPEN_DELAY_MS,
  type LiveMeetingConfig,
  type MeetingResult,
  type StartMeetingRequest,
} from "./live";
import { declineHandOff, finishLiveMeeting, startLiveMeeting, type LiveFlowDeps } from "./liveFlow";
import { LoadPanel } from "./LoadPanel";
import { initialMainScreen, mainScreenReducer, meetingRunning } from "./mainState";
import { userNaming } from "./naming";
import { breadcrumbs, viewIdentity, type View } from "./views";
import "./shell.css";

const SettingsScreen = lazy(() => import("../settings/SettingsScreen"));

/** The place of a screen that is not part of this build yet: its title and nothing else. */
function PendingView({ title }: { title: string }) {
  return (
    <section className="page" aria-label={title}>
      <h1 className="page__title">{title}</h1>
    </section>
  );
}

/** Stands in for the live meeting stage: says plainly that it cannot record, and lets the meeting end. */
function LiveStagePlace({ config, leaving, onEnd }: { config: LiveMeetingConfig; leaving: boolean; onEnd: (r: MeetingResult) => void }) {
  return (
    <div className={leaving ? "live-place live-place--leaving" : "live-place"} role="dialog" aria-label="Reunión en curso" data-mirevo-drag-region>
      <div className="live-place__card">
        <p className="live-place__space" style={{ color: config.spaceColor }}>
          {config.spaceName || "Reunión"}
        </p>
        <h2 className="live-place__title">{config.title}</h2>
        <p className="live-place__note">La grabación en directo todavía no está disponible en esta versión.</p>
        <Button variant="primary" disabled={leaving} onClick={() => onEnd({ meetingId: config.meetingId, segments: [] })}>
          Terminar
        </Button>
      </div>
    </div>
  );
}

function MainScreenBody() {
  const auth = useAuth();
  const store = useWorkspaceStore();
  const status = useWorkspace((s) => s.status);
  const loadError = useWorkspace((s) => s.error);
  const spaces = useWorkspace((s) => s.spaces);
  const [state, dispatch] = useReducer(mainScreenReducer, initialMainScreen);
  const [quickIds] = useState(() => new Set<string>());
  const naming = userNaming(auth.profile, auth.firebaseUser);

  // Handlers registered once (window keys, host events) read the latest values through this ref.
  const latest = useRef({ state, naming, spaces });
  useLayoutEffect(() => {
    latest.current = { state, naming, spaces };
  });
  const timers = useRef<number[]>([]);
  const later = useCallback((ms: number, run: () => void) => {
    timers.current.push(window.setTimeout(run, ms));
  }, []);
  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);

  const flow = useMemo<LiveFlowDeps>(
    () => ({
      startMeeting: (body) => store.startMeeting(body),
      finishMeeting: (id, segments, analyze) => store.finishMeeting(id, segments, analyze),
      spaces: () => latest.current.spaces,
      dispatch,
      inHost: isInHost,
      handOff: declineHandOff,
      userName: () => latest.current.naming.displayName,
      quickIds,
      now: () => Date.now(),
    }),
    [store, quickIds],
  );

  const startMeeting = useCallback((request: StartMeetingRequest) => startLiveMeeting(flow, request), [flow]);

  const quickRecord = useCallback(async () => {
    const s = latest.current.state;
    if (s.quickStartInFlight || meetingRunning(s)) return;
    // Set synchronously so a second press in the same instant sees it.
    latest.current.state = { ...s, quickStartInFlight: true };
    dispatch({ type: "quick-start", inFlight: true, error: null });
    try {
      await startMeeting({ title: QUICK_RECORD_LABEL, spaceId: null, projectId: null, saveAudio: false, quick: true });
      dispatch({ type: "quick-start", inFlight: false });
    } catch (error) {
      dispatch({ type: "quick-start", inFlight: false, error: failureText(error) });
    }
  }, [startMeeting]);

  const openAfterEnd = useCallback(
    (meetingId: string, quick: boolean) => {
      dispatch({ type: "open-meeting", id: meetingId, startMs: null });
      if (quick) dispatch({ type: "assign", meetingId });
    },
    [],
  );

  const onStageEnd = useCallback(
    (result: MeetingResult) => {
      const quick = finishLiveMeeting(flow, result);
      dispatch({ type: "live-leaving" });
      later(STAGE_OPEN_DELAY_MS, () => openAfterEnd(result.meetingId, quick));
      later(STAGE_DROP_DELAY_MS, () => dispatch({ type: "live-drop" }));
    },
    [flow, later, openAfterEnd],
  );

  useEffect(() => {
    void store.load();
  }, [store]);

  useEffect(() => {
    if (!isInHost()) return;
    const stopEnd = whileWanted(
      listen<{ sessionId?: unknown; meetingId?: unknown; segments?: unknown }>("copilot:end", (event) => {
        const payload = event.payload;
        if (typeof payload?.meetingId !== "string") return;
        const main = currentWindow();
        void (async () => {
          try {
            await main.show();
            await main.unminimize();
            await main.setFocus();
          } catch (error) {
            console.error("No se pudo mostrar la ventana principal", error);
          }
        })();
        const segments = Array.isArray(payload.segments) ? (payload.segments as MeetingResult["segments"]) : [];
        const quick = finishLiveMeeting(flow, { meetingId: payload.meetingId, segments });
        dispatch({ type: "away", away: false });
        later(COPILOT_OPEN_DELAY_MS, () => openAfterEnd(payload.meetingId as string, quick));
      }),
    );
    const stopQuick = whileWanted(listen("mirevo:quick-record", () => void quickRecord()));
    return () => {
      stopEnd();
      stopQuick();
    };
  }, [flow, later, openAfterEnd, quickRecord]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const decision = decideShortcut(e, { inHost: isInHost(), meetingRunning: meetingRunning(latest.current.state) });
      if (!decision.handled) return;
      e.preventDefault();
      switch (decision.action) {
        case "quick-record":
          void quickRecord();
          break;
        case "toggle-palette":
          dispatch({ type: "palette", open: "toggle" });
          break;
        case "new-meeting":
          dispatch({ type: "new-meeting", open: true, spaceId: null });
          break;
        case "settings":
          dispatch({ type: "navigate", view: { key: "settings" } });
          break;
        case null:
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [quickRecord]);

  const onNavigate = useCallback((view: View) => dispatch({ type: "navigate", view }), []);
  const signOut = useCallback((origin: Point) => void auth.signOut(origin), [auth]);

  const undoDelete = useCallback(async () => {
    const deleted = latest.current.state.deletedSpace;
    if (!deleted) return;
    dispatch({ type: "undo-error", message: null });
    try {
      await store.restoreSpace(deleted.id);
      dispatch({ type: "navigate", view: { key: "space", spaceId: deleted.id } });
      dispatch({ type: "drop-undo" });
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : "No se pudo restaurar el espacio.";
      dispatch({ type: "undo-error", message });
    }
  }, [store]);

  const view = state.view;
  const crumbs = breadcrumbs(view, (id) => findSpace(spaces, id).name);
  const away = (state.live !== null && !state.live.leaving) || state.away;

  let page;
  if (status !== "ready") {
    page = <LoadPanel status={status} error={loadError} onRetry={() => void store.load()} onSignOut={signOut} />;
  } else if (view.key === "settings") {
    page = (
      <Suspense fallback={null}>
        <SettingsScreen key={viewIdentity(view)} displayName={naming.displayName} email={naming.email} />
      </Suspense>
    );
  } else {
    page = <PendingView key={viewIdentity(view)} title={crumbs[crumbs.length - 1] ?? ""} />;
  }

  return (
    <div className="main-screen">
      <div className={away ? "main-screen__frame main-screen__frame--away" : "main-screen__frame"} aria-hidden={away || undefined} inert={away}>
        <Sidebar view={view} spaces={spaces} displayName={naming.displayName} email={naming.email} onNavigate={onNavigate} />
        <main className="main-content">
          <TopBar crumbs={crumbs} />
          <Banners state={state} update={null} onUndo={() => void undoDelete()} onDropUndo={() => dispatch({ type: "drop-undo" })} />
          <div className="main-content__view">{page}</div>
        </main>
      </div>
      {state.live && <LiveStagePlace config={state.live.config} leaving={state.live.leaving} onEnd={onStageEnd} />}
    </div>
  );
}

/** The signed-in user's main screen; all of its state, the workspace included, ends with it. */
export default function MainScreen({ store }: { store?: WorkspaceStore }) {
  return (
    <WorkspaceProvider store={store}>
      <MainScreenBody />
    </WorkspaceProvider>
  );
}
