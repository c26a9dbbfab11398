// Modal dialogs: the confirmation of a destructive action and the form dialog.

import { useEffect, useId, useRef, useState, type FormEvent, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { describeServiceError } from "../api/errors";
import { Button, ErrorLine, IconButton } from "./controls";
import { GLYPHS } from "./icons";
import "./dialogs.css";

// Events from inside a portal still bubble through the React tree to the element the dialog was
// opened from (a card, a row); they must stop at the dialog.
const stop = (event: MouseEvent) => event.stopPropagation();

export interface ConfirmDialogProps {
  title: string;
  body: ReactNode;
  confirmLabel: string;
  busyLabel?: string;
  onConfirm: () => Promise<unknown> | unknown;
  onClose: () => void;
}

export function ConfirmDialog({
  title,
  body,
  confirmLabel,
  busyLabel = "Eliminando…",
  onConfirm,
  onClose,
}: ConfirmDialogProps) {
  const titleId = useId();
  const bodyId = useId();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  }, [onClose]);

  useEffect(() => {
    // Captured on the window so that the dialog sees Escape before any other key listener, and
    // nothing behind a modal dialog reacts to it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (!busyRef.current) closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const setBusyState = (value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  };

  const confirm = async () => {
    if (busyRef.current) return;
    setBusyState(true);
    setError(null);
    try {
      await onConfirm();
      // Stays busy: the owner closes the dialog or goes away itself.
    } catch (failure) {
      setError(describeServiceError(failure));
      setBusyState(false);
    }
  };

  return createPortal(
    <div
      className="dialog-backdrop"
      onMouseDown={(event) => {
        event.stopPropagation();
        if (event.target === event.currentTarget && !busyRef.current) onClose();
      }}
      onClick={stop}
    >
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        className="dialog dialog--confirm"
      >
        <div className="dialog__header">
          <h2 id={titleId} className="dialog__title">
            {title}
          </h2>
          <IconButton icon={GLYPHS.x} label="Cerrar" size="sm" onClick={onClose} disabled={busy} />
        </div>
        <div id={bodyId} className="dialog__subtitle">
          {body}
        </div>
        {error && <ErrorLine>{error}</ErrorLine>}
        <div className="dialog__footer">
          <Button variant="ghost" onClick={onClose} disabled={busy} autoFocus>
            Cancelar
          </Button>
          <Button variant="secondary" className="btn--danger" icon={GLYPHS.trash} onClick={() => void confirm()} disabled={busy}>
            {busy ? busyLabel : confirmLabel}
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

export interface FormDialogProps {
  label: string;
  title: ReactNode;
  subtitle?: ReactNode;
  onClose: () => void;
  onSubmit: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  className?: string;
}

export function FormDialog({ label, title, subtitle, onClose, onSubmit, children, footer, className }: FormDialogProps) {
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  }, [onClose]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // An open select inside the form handles its own Escape and marks it handled.
      if (event.key === "Escape" && !event.defaultPrevented) closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };

  return createPortal(
    <div
      className="dialog-backdrop"
      onMouseDown={(event) => {
        event.stopPropagation();
        if (event.target === event.currentTarget) onClose();
      }}
      onClick={stop}
    >
      <form
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={["dialog", "dialog--form", className].filter(Boolean).join(" ")}
        onSubmit={submit}
      >
        <div className="dialog__header">
          <div>
            <h2 className="dialog__title">{title}</h2>
            {subtitle && <p className="dialog__subtitle">{subtitle}</p>}
          </div>
          <IconButton icon={GLYPHS.x} label="Cerrar" size="sm" type="button" onClick={onClose} />
        </div>
        <div className="dialog__body">{children}</div>
        {footer && (
          <div className="dialog__footer">
            <span className="dialog__footer-spacer" />
            {footer}
          </div>
        )}
      </form>
    </div>,
    document.body,
  );
}
