import type { IdentityUser, Profile } from "../auth/deps";

export interface UserNaming {
  displayName: string;
  firstName: string;
  email: string;
}

/** How the interface names the signed-in user: service profile first, then the identity account. */
export function userNaming(profile: Profile | null, user: IdentityUser | null): UserNaming {
  const fromProfile = [profile?.first_name, profile?.last_name]
    .map((part) => part?.trim() ?? "")
    .filter((part) => part !== "")
    .join(" ");
  const mail = user?.email ?? "";
  const displayName =
    fromProfile || user?.displayName?.trim() || mail.slice(0, Math.max(0, mail.indexOf("@"))) || mail || "Tú";
  const firstName = displayName.split(" ")[0] ?? displayName;
  return { displayName, firstName, email: profile?.email || user?.email || "" };
}
