import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { ConfirmDialog, FormDialog } from "./dialogs";

afterEach(() => {
  cleanup();
});

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function renderConfirm(onConfirm: () => Promise<void>, onClose = vi.fn(), onOpenerClick = vi.fn()) {
  render(
    <div onClick={onOpenerClick} onMouseDown={onOpenerClick}>
      <ConfirmDialog
        title="¿Eliminar la reunión?"
        body="Se borrará su transcripción."
        confirmLabel="Eliminar"
        onConfirm={onConfirm}
        onClose={onClose}
      />
    </div>,
  );
  return { onClose, onOpenerClick };
}

const confirmButton = () => screen.getByRole("button", { name: /Eliminar|Eliminando…/ });

describe("ConfirmDialog", () => {
  it("opens as an alert dialog named by its title, with Cancelar focused", () => {
    renderConfirm(async () => {});
    expect(screen.getByRole("alertdialog", { name: "¿Eliminar la reunión?" })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancelar" }));
  });

  it("shows the reason of a failed confirmation and can try again", async () => {
    const attempts = [deferred(), deferred()];
    let call = 0;
    const onConfirm = vi.fn(() => attempts[call++]!.promise);
    renderConfirm(onConfirm);
    fireEvent.click(confirmButton());
    expect(confirmButton().textContent).toBe("Eliminando…");
    expect((screen.getByRole("button", { name: "Cancelar" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Cerrar" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => attempts[0]!.reject(new ApiError(503, "en mantenimiento")));
    expect(screen.getByRole("alert").textContent).toBe("El servicio no está disponible: en mantenimiento");
    expect(confirmButton().textContent).toBe("Eliminar");

    fireEvent.click(confirmButton());
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => attempts[1]!.resolve());
    // Success keeps it busy until its owner closes it.
    expect(confirmButton().textContent).toBe("Eliminando…");
    expect(onConfirm).toHaveBeenCalledTimes(2);
  });

  it("takes Escape before any other listener, and ignores it while working", async () => {
    const pending = deferred();
    const { onClose } = renderConfirm(() => pending.promise);
    const other = vi.fn();
    window.addEventListener("keydown", other, true);
    fireEvent.click(confirmButton());
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => pending.reject(new Error("falló")));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    window.removeEventListener("keydown", other, true);
  });

  it("closes on a press on the backdrop, and no click reaches the element it was opened from", () => {
    const { onClose, onOpenerClick } = renderConfirm(async () => {});
    fireEvent.mouseDown(screen.getByRole("alertdialog"));
    fireEvent.click(screen.getByRole("alertdialog"));
    expect(onClose).not.toHaveBeenCalled();
    const backdrop = document.querySelector(".dialog-backdrop")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onOpenerClick).not.toHaveBeenCalled();
  });
});

describe("FormDialog", () => {
  it("submits without reloading, closes on Escape and on the backdrop, not from inside", () => {
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    render(
      <FormDialog
        label="Nuevo espacio"
        title="Nuevo espacio"
        subtitle="Agrupa reuniones"
        onClose={onClose}
        onSubmit={onSubmit}
        footer={<button type="submit">Crear</button>}
      >
        <input aria-label="Nombre" />
      </FormDialog>,
    );
    const form = screen.getByRole("dialog", { name: "Nuevo espacio" });
    const submit = new Event("submit", { bubbles: true, cancelable: true });
    form.dispatchEvent(submit);
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(submit.defaultPrevented).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Cerrar" }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);

    fireEvent.mouseDown(screen.getByLabelText("Nombre"));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(document.querySelector(".dialog-backdrop")!);
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.keyDown(screen.getByLabelText("Nombre"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
