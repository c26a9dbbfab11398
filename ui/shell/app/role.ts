export type WindowRole = "main" | "copilot";

/** The copilot window draws only its floating panel; every other page is the main application. */
export function windowRole(inHost: boolean, label: string | null): WindowRole {
  return inHost && label === "copilot" ? "copilot" : "main";
}
