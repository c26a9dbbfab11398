import { Home, ListVideo, MessageCircleQuestion, Settings } from "lucide-react";
import type { ReactNode } from "react";
import { Logo } from "../appearance/Logo";
import { ThemeSwitch } from "../appearance/ThemeSwitch";
import type { SpaceView } from "../../workspace/store/views";
import type { View } from "./views";

// A plain frame around the views: the full navigation and top bar with search, meeting start and
// quick record plug in here when those screens exist.

interface SidebarProps {
  view: View;
  spaces: readonly SpaceView[];
  displayName: string;
  email: string;
  onNavigate: (view: View) => void;
}

function NavItem({ active, icon, label, onClick }: { active: boolean; icon: ReactNode; label: string; onClick: () => void }) {
  return (
    <li>
      <button type="button" className="nav-item" aria-current={active ? "page" : undefined} onClick={onClick}>
        {icon}
        <span>{label}</span>
      </button>
    </li>
  );
}

export function Sidebar({ view, spaces, displayName, email, onNavigate }: SidebarProps) {
  return (
    <aside className="sidebar">
      <div className="sidebar__brand">
        <Logo height={24} />
      </div>
      <nav aria-label="Navegación principal">
        <ul className="nav-list">
          <NavItem active={view.key === "home"} icon={<Home size={16} aria-hidden="true" />} label="Inicio" onClick={() => onNavigate({ key: "home" })} />
          <NavItem active={view.key === "meetings"} icon={<ListVideo size={16} aria-hidden="true" />} label="Reuniones" onClick={() => onNavigate({ key: "meetings" })} />
          <NavItem active={view.key === "ask"} icon={<MessageCircleQuestion size={16} aria-hidden="true" />} label="Preguntar" onClick={() => onNavigate({ key: "ask", seed: null })} />
        </ul>
        {spaces.length > 0 && (
          <>
            <h2 className="nav-heading">Espacios</h2>
            <ul className="nav-list">
              {spaces.map((space) => (
                <NavItem
                  key={space.id}
                  active={view.key === "space" && view.spaceId === space.id}
                  icon={<span className="nav-dot" style={{ background: space.color }} aria-hidden="true" />}
                  label={space.name}
                  onClick={() => onNavigate({ key: "space", spaceId: space.id })}
                />
              ))}
            </ul>
          </>
        )}
      </nav>
      <div className="sidebar__foot">
        <ul className="nav-list">
          <NavItem active={view.key === "settings"} icon={<Settings size={16} aria-hidden="true" />} label="Configuración" onClick={() => onNavigate({ key: "settings" })} />
        </ul>
        <div className="sidebar__user">
          <span className="sidebar__user-name">{displayName}</span>
          <span className="sidebar__user-email">{email}</span>
        </div>
      </div>
    </aside>
  );
}

export function TopBar({ crumbs }: { crumbs: string[] }) {
  return (
    <header className="topbar" data-mirevo-drag-region>
      <nav aria-label="Ruta" className="topbar__crumbs">
        <ol>
          {crumbs.map((crumb, i) => (
            <li key={`${i}-${crumb}`} aria-current={i === crumbs.length - 1 ? "page" : undefined}>
              {crumb}
            </li>
          ))}
        </ol>
      </nav>
      <ThemeSwitch />
    </header>
  );
}
