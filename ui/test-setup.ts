import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Unmount what each test rendered; tests share one document.
afterEach(() => cleanup());
