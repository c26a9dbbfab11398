// Failures of service calls and the Spanish texts they are shown with.

/** A reply from the meeting service whose status was outside 200–299. */
export class ApiError extends Error {
  readonly status: number;
  readonly code: string | null;

  constructor(status: number, message: string, code: string | null = null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.code = code;
  }
}

// Failures that got no reply at all keep the platform's own kind (a TypeError from fetch); the
// client records the ones it saw so that a TypeError from a bug is not mistaken for one.
const connectionFailures = new WeakSet<object>();

export function markConnectionFailure(error: unknown): void {
  if (typeof error === "object" && error !== null) connectionFailures.add(error);
}

/** True for a request that got no reply (no network, refused connection, failed TLS). */
export function isConnectionFailure(error: unknown): boolean {
  if (typeof error !== "object" || error === null) return false;
  if (connectionFailures.has(error)) return true;
  // Fetch failures that did not pass through this client: each engine words them its own way.
  return (
    error instanceof TypeError &&
    /failed to fetch|fetch failed|load failed|networkerror|network error/i.test(error.message)
  );
}

export function isAbort(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

/** The text form of any thrown value. */
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** Turns any failure of a service call into the text shown on screen. */
export function describeServiceError(error: unknown): string {
  if (error instanceof ApiError) {
    if (error.code === "not_configured" || (error.status === 503 && error.message.includes("not_configured"))) {
      return "Falta configurar la API key de OpenAI en el backend.";
    }
    switch (error.status) {
      case 503:
        return `El servicio no está disponible: ${error.message}`;
      case 429:
        return "El modelo está saturado. Espera un momento y vuelve a intentar.";
      case 504:
        return "El modelo tardó demasiado en responder. Vuelve a intentar.";
      case 502:
        return "El proveedor de IA falló. Vuelve a intentar.";
      default:
        return error.message;
    }
  }
  if (isConnectionFailure(error)) return "No se pudo conectar con el backend.";
  return failureText(error);
}
