// The identity SDK itself (firebase/auth in emulator mode) against the running local service:
// sign-up, profile update, sign-out and sign-in, the error codes the sign-in screen maps, a forced
// token renewal, the desktop code flow and a REST call with the SDK's token.
// Usage: node identity_sdk.mjs path/to/mirevo-service
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { initializeApp } from "firebase/app";
import {
  connectAuthEmulator,
  createUserWithEmailAndPassword,
  getAuth,
  signInWithCustomToken,
  signInWithEmailAndPassword,
  signOut,
  updateProfile,
} from "firebase/auth";

const binary = process.argv[2];
assert.ok(binary, "usage: node identity_sdk.mjs <mirevo-service>");
const dataDir = mkdtempSync(join(tmpdir(), "mirevo-sdk-"));

function startService() {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ["--port", "0", "--data-dir", dataDir], {
      env: { ...process.env, MIREVO_PWHASH_OPSLIMIT: "1", MIREVO_PWHASH_MEMLIMIT_KIB: "1024" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let pending = "";
    const timer = setTimeout(() => reject(new Error("the service did not start")), 60000);
    child.stderr.on("data", (chunk) => {
      pending += chunk.toString();
      for (const line of pending.split("\n")) {
        try {
          const entry = JSON.parse(line);
          if (entry.event === "listening") {
            clearTimeout(timer);
            resolve({ child, port: entry.port });
          }
        } catch {
          // partial or non-JSON line
        }
      }
    });
    child.on("exit", (code) => reject(new Error(`the service exited with ${code}`)));
  });
}

async function expectCode(promise, code) {
  await assert.rejects(promise, (error) => {
    assert.equal(error.code, code);
    return true;
  });
}

const { child, port } = await startService();
const base = `http://127.0.0.1:${port}`;
try {
  const app = initializeApp({ apiKey: "AIzaSyLocalLocalLocalLocalLocalLocal0", projectId: "mirevo-local", authDomain: "127.0.0.1" });
  const auth = getAuth(app);
  connectAuthEmulator(auth, base, { disableWarnings: true });

  const created = await createUserWithEmailAndPassword(auth, "Sofia@Example.com", "secreto1");
  assert.equal(created.user.email, "sofia@example.com");
  await updateProfile(created.user, { displayName: "Sofía Ruiz" });
  const renewed = await created.user.getIdToken(true);
  let me = await fetch(`${base}/api/v1/auth/me`, {
    headers: { Authorization: `Bearer ${renewed}`, "Content-Type": "application/json" },
  });
  assert.equal(me.status, 200);
  assert.deepEqual(await me.json(), { email: "sofia@example.com", first_name: "Sofía", last_name: "Ruiz" });

  await signOut(auth);
  await expectCode(signInWithEmailAndPassword(auth, "sofia@example.com", "incorrecta"), "auth/invalid-credential");
  await expectCode(signInWithEmailAndPassword(auth, "nadie@example.com", "secreto1"), "auth/invalid-credential");
  await expectCode(createUserWithEmailAndPassword(auth, "sofia@example.com", "secreto1"), "auth/email-already-in-use");
  await expectCode(createUserWithEmailAndPassword(auth, "otra@example.com", "corta"), "auth/weak-password");
  await expectCode(createUserWithEmailAndPassword(auth, "sin-arroba", "secreto1"), "auth/invalid-email");

  const signedIn = await signInWithEmailAndPassword(auth, "sofia@example.com", "secreto1");
  assert.equal(signedIn.user.displayName, "Sofía Ruiz");
  const token = await signedIn.user.getIdToken();
  const spaces = await fetch(`${base}/api/v1/spaces`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", Origin: "app://localhost" },
    body: JSON.stringify({ name: "Trabajo", description: null, icon: "briefcase", color: "#5B7CFF" }),
  });
  assert.equal(spaces.status, 201);
  assert.equal(spaces.headers.get("access-control-allow-origin"), "app://localhost");

  // The desktop flow: the web page hands out a one-time code, the app exchanges it for a custom
  // token and the SDK signs in with it.
  await signOut(auth);
  const page = await fetch(`${base}/entrar`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: "desde=app&state=abc123&email=sofia%40example.com&password=secreto1",
  });
  const html = await page.text();
  const link = /href="(mirevo:\/\/auth\?[^"]+)"/.exec(html)[1].replaceAll("&amp;", "&");
  const url = new URL(link);
  assert.equal(url.searchParams.get("state"), "abc123");
  const exchange = await fetch(`${base}/api/v1/auth/desktop/exchange`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code: url.searchParams.get("code") }),
  });
  const { custom_token, email } = await exchange.json();
  assert.equal(email, "sofia@example.com");
  const viaCode = await signInWithCustomToken(auth, custom_token);
  assert.equal(viaCode.user.uid, signedIn.user.uid);
  me = await fetch(`${base}/api/v1/auth/me`, { headers: { Authorization: `Bearer ${await viaCode.user.getIdToken(true)}` } });
  assert.equal(me.status, 200);

  // Repeated failures lock the account for a while.
  await signOut(auth);
  for (let i = 0; i < 5; i += 1) {
    await expectCode(signInWithEmailAndPassword(auth, "sofia@example.com", `mala-${i}`), "auth/invalid-credential");
  }
  await expectCode(signInWithEmailAndPassword(auth, "sofia@example.com", "secreto1"), "auth/too-many-requests");
  console.log("identity SDK against the local service: ok");
} finally {
  child.kill("SIGTERM");
  await new Promise((resolve) => child.once("exit", resolve));
  rmSync(dataDir, { recursive: true, force: true });
}
