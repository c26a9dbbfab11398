import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { isInHost, windowLabel } from "../bridge/host";
import { firebaseAuthDeps } from "../auth/firebaseDeps";
import { MainApp } from "./MainApp";
import { windowRole } from "./role";


export function bootstrap(container: HTMLElement): void {
  const root = document.documentElement;
  const inHost = isInHost();
  if (inHost) root.classList.add("is-host");
  const role = windowRole(inHost, windowLabel());
  if (role === "copilot") root.classList.add("is-copilot-window");

  createRoot(container).render(
    <StrictMode>
      {/* The copilot window holds no account state and shows nothing until it is handed a meeting. */}
      {role === "copilot" ? null : <MainApp authDeps={firebaseAuthDeps} />}
    </StrictMode>,
  );
}
