import { Button, MemoryNode } from "../../kit";
import { elementCenter } from "../appearance/waveTransition";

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
  if (status === "error") {
    return (
      <section className="load-panel" role="alert">
        <MemoryNode className="load-panel__mark" />
        <h2 className="load-panel__title">No pudimos conectar con Mirevo</h2>
        {error && <p className="load-panel__detail">{error}</p>}
        <div className="load-panel__actions">
          <Button variant="primary" onClick={onRetry}>
            Reintentar
          </Button>
          <Button onClick={(e) => onSignOut(elementCenter(e.currentTarget))}>Cerrar sesión</Button>
        </div>
      </section>
    );
  }
  return (
    <section className="load-panel" role="status">
      <MemoryNode className="load-panel__mark" pulse />
      <p className="load-panel__detail">Cargando tus reuniones…</p>
    </section>
  );
}
