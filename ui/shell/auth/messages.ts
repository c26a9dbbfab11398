import { ApiError, failureText, isConnectionFailure } from "../../api/errors";

const IDENTITY_MESSAGES: Record<string, string | null> = {
  "auth/popup-closed-by-user": null,
  "auth/cancelled-popup-request": null,
  "auth/invalid-credential": "Correo o contraseña incorrectos.",
  "auth/invalid-email": "El correo no es válido.",
  "auth/email-already-in-use": "Ya existe una cuenta con ese correo.",
  "auth/weak-password": "La contraseña debe tener al menos 6 caracteres.",
  "auth/too-many-requests": "Demasiados intentos. Intenta de nuevo más tarde.",
  "auth/network-request-failed": "Sin conexión con Firebase.",
  "auth/configuration-not-found":
    "Firebase Authentication no está habilitado en el proyecto (consola → Authentication → Comenzar).",
  "auth/operation-not-allowed": "Ese método de acceso no está habilitado en Firebase Authentication.",
  "auth/popup-blocked": "El navegador bloqueó la ventana de Google.",
  "auth/account-exists-with-different-credential":
    "Ese correo ya tiene cuenta con otro método. Entra con correo y contraseña.",
};

function identityCode(error: unknown): string | null {
  if (typeof error !== "object" || error === null) return null;
  const code = (error as { code?: unknown }).code;
  return typeof code === "string" ? code : null;
}

/** The text the sign-in screen shows for a failed sign-in action, or null for none at all. */
export function signInMessage(error: unknown): string | null {
  if (error instanceof ApiError) {
    return error.status === 401
      ? "El enlace para entrar caducó. Vuelve a pulsar «Continuar con Google»."
      : "No se pudo conectar con el servidor para terminar de entrar.";
  }
  if (isConnectionFailure(error)) return "No se pudo conectar con el servidor para terminar de entrar.";
  const code = identityCode(error);
  if (code !== null && code in IDENTITY_MESSAGES) return IDENTITY_MESSAGES[code] ?? null;
  return failureText(error);
}
