import { createAccount, expect, expectMainScreen, test, uniqueEmail } from "./fixtures";

test("a new account with a name lands on the main screen under that name", async ({ page }) => {
  const email = uniqueEmail("alta");
  await createAccount(page, "Ana Prueba", email);
  await expectMainScreen(page);
  const sidebar = page.getByRole("complementary");
  await expect(sidebar.getByText("Ana Prueba")).toBeVisible();
  await expect(sidebar.getByText(email)).toBeVisible();
  await expect(page.getByRole("navigation", { name: "Ruta" })).toHaveText("Inicio");
  await expect(page.getByText("Cargando tus reuniones…")).toBeHidden();
});

test("a wrong password is refused with its message", async ({ page }) => {
  const email = uniqueEmail("clave");
  await createAccount(page, "Luis Prueba", email);
  await expectMainScreen(page);
  await page.getByRole("button", { name: "Configuración" }).click();
  await page.getByRole("button", { name: "Cerrar sesión" }).click();

  await page.getByRole("textbox", { name: "Correo electrónico" }).fill(email);
  await page.getByLabel("Contraseña", { exact: true }).fill("otra-clave");
  await page.getByRole("button", { name: "Iniciar sesión", exact: true }).click();
  await expect(page.getByRole("alert")).toHaveText("Correo o contraseña incorrectos.");
  await expect(page.getByRole("heading", { name: "Bienvenido de nuevo" })).toBeVisible();
});

test("a dark theme survives a reload without a light first paint", async ({ page }) => {
  await page.goto("/");
  const toggle = page.getByRole("switch", { name: "Cambiar a modo oscuro" });
  await toggle.click();
  await expect(page.locator("html")).toHaveAttribute("data-theme", "dark");
  await expect(page.getByRole("switch", { name: "Cambiar a modo claro" })).toBeVisible();

  // Records the page as it is about to be painted for the first time.
  await page.addInitScript(() => {
    requestAnimationFrame(() => {
      const html = document.documentElement;
      const style = getComputedStyle(html);
      (window as unknown as { firstPaint: unknown }).firstPaint = {
        theme: html.getAttribute("data-theme"),
        background: style.backgroundColor,
        colorScheme: style.colorScheme,
      };
    });
  });
  await page.reload();
  await expect(page.getByRole("switch", { name: "Cambiar a modo claro" })).toBeVisible();
  const first = await page.evaluate(() => (window as unknown as { firstPaint: unknown }).firstPaint);
  expect(first).toEqual({ theme: "dark", background: "rgb(9, 9, 11)", colorScheme: "dark" });
});

test("signing out returns to the sign-in screen", async ({ page }) => {
  await createAccount(page, "Marta Prueba", uniqueEmail("salida"));
  await expectMainScreen(page);
  await page.getByRole("button", { name: "Configuración" }).click();
  await expect(page.getByRole("heading", { name: "Configuración" })).toBeVisible();
  await page.getByRole("button", { name: "Cerrar sesión" }).click();
  await expect(page.getByRole("heading", { name: "Bienvenido de nuevo" })).toBeVisible();
  await page.reload();
  await expect(page.getByRole("heading", { name: "Bienvenido de nuevo" })).toBeVisible();
});

test("with the service down the load panel offers a retry that recovers once it is back", async ({ page, service }) => {
  await createAccount(page, "Pablo Prueba", uniqueEmail("caida"));
  await expectMainScreen(page);
  await expect(page.getByText("Cargando tus reuniones…")).toBeHidden();

  await service.stop();
  try {
    await page.reload();
    await expect(page.getByRole("heading", { name: "No pudimos conectar con Mirevo" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Cerrar sesión" })).toBeVisible();
  } finally {
    await service.start();
  }
  await page.getByRole("button", { name: "Reintentar" }).click();
  await expect(page.getByRole("heading", { name: "No pudimos conectar con Mirevo" })).toBeHidden();
  await expect(page.getByRole("heading", { name: "Inicio" })).toBeVisible();
});

test("Ctrl+, opens the settings", async ({ page }) => {
  await createAccount(page, "Sara Prueba", uniqueEmail("atajo"));
  await expectMainScreen(page);
  await expect(page.getByText("Cargando tus reuniones…")).toBeHidden();
  await page.keyboard.press("Control+Comma");
  await expect(page.getByRole("heading", { name: "Configuración" })).toBeVisible();
  await expect(page.getByRole("navigation", { name: "Ruta" })).toHaveText("Configuración");
  await expect(page.getByRole("switch", { name: "Detectar preguntas" })).toHaveAttribute("aria-checked", "true");
  await expect(page.getByRole("switch", { name: "Guardar el audio" })).toHaveAttribute("aria-checked", "false");
});
