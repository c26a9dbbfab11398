import { ArrowRight, Check, Eye, EyeOff, LockKeyhole, Mail, UserRound } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties, type FormEvent, type PointerEvent } from "react";
import { Logo } from "../appearance/Logo";
import { ThemeSwitch } from "../appearance/ThemeSwitch";
import { WaveBars } from "../appearance/WaveBars";
import { elementCenter } from "../appearance/waveTransition";
import { useAuth } from "./AuthProvider";
import "./signin.css";

type Mode = "signin" | "create";

const POINTS = [
  "Transcripción y contexto en vivo",
  "Del transcript al conocimiento, a la memoria",
  "Pregunta a través de todas tus reuniones",
];

const rise = (delayMs: number): CSSProperties => ({ animationDelay: `${delayMs}ms` });

function GoogleMark() {
  return (
    <svg className="auth-google__mark" width="18" height="18" viewBox="0 0 48 48" aria-hidden="true">
      <path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z" />
      <path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z" />
      <path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z" />
    </svg>
  );
}

function Spinner({ className }: { className?: string }) {
  return <span className={className ? `auth-spinner ${className}` : "auth-spinner"} aria-hidden="true" />;
}

/** The pointer's light follows the pointer, at most once per frame, without re-rendering. */
function usePointerSpot() {
  const ref = useRef<HTMLDivElement>(null);
  const frame = useRef(0);
  const target = useRef({ x: 75, y: 20 });
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    target.current = { x: (e.clientX / window.innerWidth) * 100, y: (e.clientY / window.innerHeight) * 100 };
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      ref.current?.style.setProperty("--spot-x", `${target.current.x}%`);
      ref.current?.style.setProperty("--spot-y", `${target.current.y}%`);
    });
  };
  return { ref, onPointerMove };
}

function Hero() {
  return (
    <section className="auth-hero">
      <div className="auth-hero__top auth-rise" style={rise(0)} data-mirevo-drag-region>
        <Logo height={34} />
      </div>
      <div className="auth-hero__listening auth-rise" style={rise(80)}>
        <WaveBars count={9} size="lg" />
        <span className="auth-hero__rec" aria-hidden="true" />
        <span> escuchando</span>
      </div>
      <h1 className="auth-hero__title auth-rise" style={rise(160)}>
        Tus reuniones,
        <br />
        con <span className="auth-hero__grad">memoria real.</span>
      </h1>
      <p className="auth-hero__subtitle auth-rise" style={rise(240)}>
        Un copiloto que escucha, entiende y recuerda lo que importa de una reunión a la siguiente.
      </p>
      <ul className="auth-hero__points">
        {POINTS.map((point, n) => (
          <li key={point} className="auth-rise" style={rise(320 + 80 * n)}>
            <span className="auth-hero__tick" aria-hidden="true">
              <Check size={13} strokeWidth={2.5} />
            </span>
            {point}
          </li>
        ))}
      </ul>
      <footer className="auth-hero__foot auth-rise" style={rise(620)}>
        © {new Date().getFullYear()} Mirevo · Transcript → Conocimiento → Memoria
      </footer>
    </section>
  );
}

export function SignInScreen() {
  const auth = useAuth();
  const [mode, setMode] = useState<Mode>("signin");
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [reveal, setReveal] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const submitRef = useRef<HTMLButtonElement>(null);
  const { ref: spotRef, onPointerMove } = usePointerSpot();
  const creating = mode === "create";

  const onSubmit = async (e: FormEvent<HTMLFormElement>) => {
    e.preventDefault();
    if (submitting) return;
    setSubmitting(true);
    const origin = submitRef.current ? elementCenter(submitRef.current) : undefined;
    try {
      if (creating) {
        const trimmed = name.trim();
        await auth.signUp(email, password, trimmed === "" ? null : trimmed, origin);
      } else {
        await auth.signIn(email, password, origin);
      }
    } finally {
      setSubmitting(false);
    }
  };

  let access;
  if (auth.linkToConfirm) {
    access = (
      <div className="auth-notice" role="alertdialog" aria-label="Confirmar cuenta">
        <p className="auth-notice__title">¿Entrar como {auth.linkToConfirm.email}?</p>
        <p className="auth-notice__hint">Se abrió Mirevo con esta cuenta desde el navegador. Entra solo si es tuya.</p>
        <div className="auth-notice__actions">
          <button type="button" className="auth-btn auth-btn--primary" onClick={(e) => void auth.confirmLink(elementCenter(e.currentTarget))}>
            Entrar
          </button>
          <button type="button" className="auth-btn" onClick={auth.rejectLink}>
            No es mía
          </button>
        </div>
      </div>
    );
  } else if (auth.waitingForBrowser) {
    access = (
      <div className="auth-notice" role="status">
        <Spinner className="auth-spinner--brand" />
        <p className="auth-notice__title">Continúa en el navegador.</p>
        <p className="auth-notice__hint">Al terminar, Mirevo se abrirá con tu sesión iniciada.</p>
        <div className="auth-notice__actions">
          <button type="button" className="auth-btn" onClick={(e) => void auth.signInWithGoogle(elementCenter(e.currentTarget))}>
            Abrir de nuevo
          </button>
          <button type="button" className="auth-btn auth-btn--ghost" onClick={auth.cancelBrowserSignIn}>
            Cancelar
          </button>
        </div>
      </div>
    );
  } else {
    access = (
      <button
        type="button"
        className="auth-btn auth-google"
        disabled={submitting}
        onClick={(e) => void auth.signInWithGoogle(elementCenter(e.currentTarget))}
      >
        <GoogleMark />
        Continuar con Google
      </button>
    );
  }

  return (
    <div className="auth-screen" ref={spotRef} onPointerMove={onPointerMove}>
      <div className="auth-bg" aria-hidden="true">
        <span className="auth-bg__blob auth-bg__blob--1" />
        <span className="auth-bg__blob auth-bg__blob--2" />
        <span className="auth-bg__blob auth-bg__blob--3" />
        <span className="auth-bg__grid" />
        <span className="auth-bg__spot" />
      </div>
      <Hero />
      <section className="auth-panel">
        <div className="auth-panel__bar" data-mirevo-drag-region>
          <Logo height={26} className="auth-panel__logo" />
          <ThemeSwitch />
        </div>
        <div className="auth-card">
          <div
            className="auth-mode"
            role="tablist"
            aria-label="Modo de acceso"
            data-mode={mode}
            onKeyDown={(e) => {
              if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
              e.preventDefault();
              const next: Mode = creating ? "signin" : "create";
              setMode(next);
              e.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]')[next === "create" ? 1 : 0]?.focus();
            }}
          >
            <span className="auth-mode__thumb" aria-hidden="true" />
            <button type="button" role="tab" aria-selected={!creating} tabIndex={creating ? -1 : 0} className="auth-mode__tab" onClick={() => setMode("signin")}>
              Iniciar sesión
            </button>
            <button type="button" role="tab" aria-selected={creating} tabIndex={creating ? 0 : -1} className="auth-mode__tab" onClick={() => setMode("create")}>
              Crear cuenta
            </button>
          </div>

          <h2 className="auth-card__title">{creating ? "Crea tu cuenta" : "Bienvenido de nuevo"}</h2>
          <p className="auth-card__subtitle">
            {creating ? "Empieza a darle memoria a tus reuniones." : "Inicia sesión para continuar."}
          </p>

          {access}

          <div className="auth-divider">
            <span>o con tu correo</span>
          </div>

          <form className="auth-form" noValidate onSubmit={(e) => void onSubmit(e)}>
            <div className={creating ? "auth-collapse" : "auth-collapse auth-collapse--closed"} inert={!creating} aria-hidden={!creating}>
              <div className="auth-collapse__inner">
                <label className="auth-field">
                  <span className="auth-field__label">Nombre</span>
                  <span className="auth-field__box">
                    <UserRound className="auth-field__icon" size={16} aria-hidden="true" />
                    <input type="text" name="name" autoComplete="name" placeholder="Tu nombre" value={name} onChange={(e) => setName(e.target.value)} />
                  </span>
                </label>
              </div>
            </div>
            <label className="auth-field">
              <span className="auth-field__label">Correo electrónico</span>
              <span className="auth-field__box">
                <Mail className="auth-field__icon" size={16} aria-hidden="true" />
                <input
                  type="email"
                  name="email"
                  inputMode="email"
                  autoComplete="email"
                  placeholder="nombre@empresa.com"
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                />
              </span>
            </label>
            <label className="auth-field">
              <span className="auth-field__label">Contraseña</span>
              <span className="auth-field__box">
                <LockKeyhole className="auth-field__icon" size={16} aria-hidden="true" />
                <input
                  type={reveal ? "text" : "password"}
                  name="password"
                  autoComplete={creating ? "new-password" : "current-password"}
                  minLength={6}
                  placeholder="••••••••"
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                />
                <button
                  type="button"
                  className="auth-field__reveal"
                  aria-label={reveal ? "Ocultar contraseña" : "Mostrar contraseña"}
                  title={reveal ? "Ocultar contraseña" : "Mostrar contraseña"}
                  onClick={() => setReveal((r) => !r)}
                >
                  {reveal ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
                </button>
              </span>
            </label>

            {auth.error && (
              <p key={auth.error} className="auth-error" role="alert">
                {auth.error}
              </p>
            )}

            <button ref={submitRef} type="submit" className="auth-btn auth-btn--primary auth-submit" disabled={submitting}>
              {submitting ? (
                <Spinner />
              ) : (
                <>
                  {creating ? "Crear cuenta" : "Iniciar sesión"}
                  <ArrowRight size={16} aria-hidden="true" />
                </>
              )}
            </button>
          </form>
        </div>
      </section>
    </div>
  );
}
