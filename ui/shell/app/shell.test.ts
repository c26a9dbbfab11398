import { describe, expect, it } from "vitest";
import { windowRole } from "./role";
import { decideShortcut, type ShortcutKey } from "./keyboard";
import { userNaming } from "./naming";
import { breadcrumbs, viewIdentity, type View } from "./views";

describe("userNaming", () => {
  const user = (email: string | null, displayName: string | null) => ({ email, displayName });
  const profile = (first: string | null, last: string | null, email: string | null = "p@x.es") => ({
    email,
    first_name: first,
    last_name: last,
  });

  it.each([
    ["profile names joined", profile("Ana", "Pérez"), user("a@x.es", "Otra"), "Ana Pérez", "Ana", "p@x.es"],
    ["empty parts left out", profile("", "Pérez"), user("a@x.es", null), "Pérez", "Pérez", "p@x.es"],
    ["identity name when profile empty", profile(null, null, null), user("a@x.es", "Luis Mora"), "Luis Mora", "Luis", "a@x.es"],
    ["e-mail local part", null, user("marta@x.es", ""), "marta", "marta", "marta@x.es"],
    ["nobody known", null, user(null, null), "Tú", "Tú", ""],
    ["no user at all", null, null, "Tú", "Tú", ""],
  ] as const)("%s", (_, p, u, displayName, firstName, email) => {
    expect(userNaming(p, u)).toEqual({ displayName, firstName, email });
  });
});

describe("views", () => {
  const names: Record<string, string> = { s1: "Trabajo" };
  const spaceName = (id: string) => names[id] ?? "Sin espacio";

  it.each<[View, string, string[]]>([
    [{ key: "home" }, "home", ["Inicio"]],
    [{ key: "meetings" }, "meetings", ["Reuniones"]],
    [{ key: "ask", seed: null }, "ask-", ["Preguntar"]],
    [{ key: "ask", seed: "¿qué?" }, "ask-¿qué?", ["Preguntar"]],
    [{ key: "settings" }, "settings", ["Configuración"]],
    [{ key: "space", spaceId: "s1" }, "space-s1", ["Espacios", "Trabajo"]],
    [{ key: "space", spaceId: "gone" }, "space-gone", ["Espacios", "Sin espacio"]],
  ])("%j", (view, identity, crumbs) => {
    expect(viewIdentity(view)).toBe(identity);
    expect(breadcrumbs(view, spaceName)).toEqual(crumbs);
  });
});

describe("decideShortcut", () => {
  const key = (over: Partial<ShortcutKey>): ShortcutKey => ({
    metaKey: false,
    ctrlKey: true,
    altKey: false,
    shiftKey: false,
    code: "",
    key: "",
    ...over,
  });
  const browser = { inHost: false, meetingRunning: false };
  const host = { inHost: true, meetingRunning: false };

  it.each([
    ["Ctrl+L in a browser records", key({ code: "KeyL", key: "l" }), browser, true, "quick-record"],
    ["⌘+L on another layout (physical L)", key({ ctrlKey: false, metaKey: true, code: "KeyL", key: "ñ" }), browser, true, "quick-record"],
    ["Ctrl+L in the host only suppresses", key({ code: "KeyL", key: "l" }), host, true, null],
    ["Ctrl+Shift+L is not the shortcut", key({ code: "KeyL", key: "L", shiftKey: true }), browser, false, null],
    ["Ctrl+Alt+L is not the shortcut", key({ code: "KeyL", key: "l", altKey: true }), browser, false, null],
    ["Ctrl+K toggles the palette", key({ code: "KeyK", key: "k" }), browser, true, "toggle-palette"],
    ["Ctrl+Shift+K too (typed character, lower-cased)", key({ code: "KeyK", key: "K", shiftKey: true }), browser, true, "toggle-palette"],
    ["Ctrl+N opens a new meeting", key({ code: "KeyN", key: "n" }), host, true, "new-meeting"],
    ["Ctrl+, opens settings", key({ code: "Comma", key: "," }), browser, true, "settings"],
    ["comma without a modifier does nothing", key({ ctrlKey: false, code: "Comma", key: "," }), browser, false, null],
    ["other letters do nothing", key({ code: "KeyJ", key: "j" }), browser, false, null],
  ] as const)("%s", (_, e, ctx, handled, action) => {
    expect(decideShortcut(e, ctx)).toEqual({ handled, action });
  });

  it("does nothing at all while a meeting runs", () => {
    for (const e of [key({ code: "KeyL", key: "l" }), key({ key: "k" }), key({ key: "n" }), key({ key: "," })]) {
      expect(decideShortcut(e, { inHost: false, meetingRunning: true })).toEqual({ handled: false, action: null });
    }
  });
});

describe("windowRole", () => {
  it.each([
    [false, null, "main"],
    [false, "copilot", "main"],
    [true, "main", "main"],
    [true, null, "main"],
    [true, "copilot", "copilot"],
  ] as const)("in host %s, label %s → %s", (inHost, label, role) => {
    expect(windowRole(inHost, label)).toBe(role);
  });
});
