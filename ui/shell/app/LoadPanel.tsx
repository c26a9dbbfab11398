import { useRef } from "react";
import { elementCenter } from "../appearance/waveTransition";

function Mark({ pulse }: { pulse: boolean }) {
  return (
    <span className={pulse ? "memory-mark memory-mark--pulse" : "memory-mark"} aria-hidden="true">
      <i /> <i /> <i /> <i /> <i />
    </span>
  );
}

export function LoadPanel({
  status,
  error,
  onRetry,
  onSignOut,
}: {
  status: string;
  error: string | null;
  onRetry: () => void;
  onSignOut: (origin: { x: number; y: number }) => void;
}) {
  const signOutRef = useRef<HTMLButtonElement>(null);
  if (status === "error") {
    return (
      <section className="load-panel" role="alert">
        <Mark pulse={false} />
        <h2 className="load-panel__title">No pudimos conectar con Mirevo</h2>
        {error && <p className="load-panel__detail">{error}</p>}
        <div className="load-panel__actions">
          <button type="button" className="shell-btn shell-btn--primary" onClick={onRetry}>
            Reintentar
          </button>
          <button
            ref={signOutRef}
            type="button"
            className="shell-btn"
            onClick={() => signOutRef.current && onSignOut(elementCenter(signOutRef.current))}
          >
            Cerrar sesión
          </button>
        </div>
      </section>
    );
  }
  return (
    <section className="load-panel" role="status">
      <Mark pulse />
      <p className="load-panel__detail">Cargando tus reuniones…</p>
    </section>
  );
}
