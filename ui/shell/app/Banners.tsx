import type { ReactNode } from "react";
import { Button } from "../../kit";
import type { MainScreenState } from "./mainState";

function Banner({ tone, children }: { tone: "error" | "info"; children: ReactNode }) {
  return (
    <div className={`banner banner--${tone}`} role={tone === "error" ? "alert" : "status"}>
      {children}
    </div>
  );
}

export function Banners({
  state,
  update,
  onUndo,
  onDropUndo,
}: {
  state: MainScreenState;
  /** The update banner, when an update is under way. */
  update: ReactNode;
  onUndo: () => void;
  onDropUndo: () => void;
}) {
  const deleted = state.deletedSpace;
  return (
    <div className="banners">
      {update}
      {state.saveError !== null && <Banner tone="error">No se pudo guardar la última reunión: {state.saveError}</Banner>}
      {state.quickError !== null && <Banner tone="error">No se pudo empezar a grabar: {state.quickError}</Banner>}
      {deleted && (
        <Banner tone="info">
          <span>Eliminaste el espacio «{deleted.name}». Sus reuniones se conservan.</span>
          {deleted.undoError !== null && <span className="banner__error">{deleted.undoError}</span>}
          <span className="banner__actions">
            <Button size="sm" onClick={onUndo}>
              Deshacer
            </Button>
            <Button size="sm" variant="ghost" onClick={onDropUndo}>
              Cerrar
            </Button>
          </span>
        </Banner>
      )}
    </div>
  );
}
