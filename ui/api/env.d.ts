/// <reference types="vite/client" />

// Build settings of the interface. Every one is optional: an unset value falls back to the local
// meeting service, so a plain `vite build` talks to http://127.0.0.1:8787.
interface ImportMetaEnv {
  readonly VITE_MIREVO_API_BASE?: string;
  readonly VITE_MIREVO_SITE_BASE?: string;
  /** Origin of an identity emulator; "none" talks to the real identity service. */
  readonly VITE_MIREVO_IDENTITY_EMULATOR?: string;
  readonly VITE_MIREVO_FIREBASE_API_KEY?: string;
  readonly VITE_MIREVO_FIREBASE_AUTH_DOMAIN?: string;
  readonly VITE_MIREVO_FIREBASE_PROJECT_ID?: string;
  readonly VITE_MIREVO_FIREBASE_STORAGE_BUCKET?: string;
  readonly VITE_MIREVO_FIREBASE_MESSAGING_SENDER_ID?: string;
  readonly VITE_MIREVO_FIREBASE_APP_ID?: string;
  readonly VITE_MIREVO_FIREBASE_MEASUREMENT_ID?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
