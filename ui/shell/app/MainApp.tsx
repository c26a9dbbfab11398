import { isInHost } from "../bridge/host";
import { AuthProvider, useAuth } from "../auth/AuthProvider";
import type { AuthDeps } from "../auth/deps";
import { SignInScreen } from "../auth/SignInScreen";
import { ThemeProvider } from "../appearance/ThemeProvider";
import MainScreen from "./MainScreen";

export function BootScreen() {
  return (
    <div className="boot-screen" role="status">
      <span className="boot-screen__spinner" aria-hidden="true" />
      <p>Cargando Mirevo…</p>
    </div>
  );
}

/** The window's drag band; the host draws no title bar of its own over the content. */
function TitleBarStrip() {
  return <div className="titlebar-strip" data-mirevo-drag-region aria-hidden="true" />;
}

function Gate() {
  const auth = useAuth();
  if (auth.loading) return <BootScreen />;
  return auth.firebaseUser ? <MainScreen /> : <SignInScreen />;
}

export function MainApp({ authDeps }: { authDeps: AuthDeps }) {
  return (
    <ThemeProvider>
      <AuthProvider deps={authDeps}>
        {isInHost() && <TitleBarStrip />}
        <Gate />
      </AuthProvider>
    </ThemeProvider>
  );
}
