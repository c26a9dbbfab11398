/** The main screen's route. */
export type View =
  | { key: "home" }
  | { key: "meetings" }
  | { key: "ask"; seed: string | null }
  | { key: "settings" }
  | { key: "space"; spaceId: string };

export const HOME: View = { key: "home" };

/** Views with equal identity keep their page; a new identity rebuilds it from scratch. */
export function viewIdentity(view: View): string {
  switch (view.key) {
    case "space":
      return `space-${view.spaceId}`;
    case "ask":
      return `ask-${view.seed ?? ""}`;
    default:
      return view.key;
  }
}

/** Breadcrumbs of a view; `spaceName` resolves an id (to the no-space name when unknown). */
export function breadcrumbs(view: View, spaceName: (spaceId: string) => string): string[] {
  switch (view.key) {
    case "home":
      return ["Inicio"];
    case "meetings":
      return ["Reuniones"];
    case "ask":
      return ["Preguntar"];
    case "settings":
      return ["Configuración"];
    case "space":
      return ["Espacios", spaceName(view.spaceId)];
  }
}
