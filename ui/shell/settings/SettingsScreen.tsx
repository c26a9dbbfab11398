import { useState, type ReactNode } from "react";
import { Avatar, Button } from "../../kit";
import { openSitePage } from "../bridge/links";
import { useAuth } from "../auth/AuthProvider";
import { ThemeSwitch } from "../appearance/ThemeSwitch";
import { elementCenter } from "../appearance/waveTransition";
import "./settings.css";

/** A two-state switch announced with its row's title. */
export function Switch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (next: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={checked ? "settings-switch settings-switch--on" : "settings-switch"}
      onClick={() => onChange(!checked)}
    >
      <span className="settings-switch__thumb" aria-hidden="true" />
    </button>
  );
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-group" aria-label={title}>
      <h2 className="settings-group__title">{title}</h2>
      <div className="settings-card">{children}</div>
    </section>
  );
}

function Row({ lead, label, description, control }: { lead?: ReactNode; label: string; description: string; control: ReactNode }) {
  return (
    <div className="settings-row">
      {lead}
      <div className="settings-row__text">
        <div className="settings-row__label">{label}</div>
        <div className="settings-row__description">{description}</div>
      </div>
      <div className="settings-row__control">{control}</div>
    </div>
  );
}

function openLegal(path: string) {
  openSitePage(path).catch((error: unknown) => console.error("No se pudo abrir la página", error));
}

export default function SettingsScreen({ displayName, email }: { displayName: string; email: string }) {
  const auth = useAuth();
  // Held only while this page is shown; nothing else reads them yet.
  const [detectQuestions, setDetectQuestions] = useState(true);
  const [saveAudio, setSaveAudio] = useState(false);

  return (
    <div className="settings page">
      <header className="settings__head">
        <h1 className="page__title">Configuración</h1>
        <p className="settings__subtitle">Tu cuenta, la apariencia y cómo escucha Mirevo.</p>
      </header>

      <Group title="Cuenta">
        <Row
          lead={<Avatar name={displayName} size="lg" brand />}
          label={displayName}
          description={email}
          control={
            <Button onClick={(e) => void auth.signOut(elementCenter(e.currentTarget))}>Cerrar sesión</Button>
          }
        />
      </Group>

      <Group title="Apariencia">
        <Row label="Tema" description="Claro u oscuro. El cambio es gradual." control={<ThemeSwitch />} />
      </Group>

      <Group title="Durante las reuniones">
        <Row
          label="Detectar preguntas"
          description="Muestra lo que ya sabes cuando alguien pregunta algo."
          control={<Switch label="Detectar preguntas" checked={detectQuestions} onChange={setDetectQuestions} />}
        />
        <Row
          label="Guardar el audio"
          description="Por defecto solo se guarda la transcripción."
          control={<Switch label="Guardar el audio" checked={saveAudio} onChange={setSaveAudio} />}
        />
      </Group>

      <p className="settings__legal">
        <button type="button" className="settings__link" onClick={() => openLegal("/terminos")}>
          Términos
        </button>
        <span aria-hidden="true"> · </span>
        <button type="button" className="settings__link" onClick={() => openLegal("/privacidad")}>
          Política de privacidad
        </button>
      </p>
    </div>
  );
}
