import { useEffect, useId, useRef, type ReactNode } from "react";
import { Icon } from "../ui/Icon";
import { useDialogFocus } from "../ui/useDialogFocus";

// A modal over a dimmed backdrop; the backdrop, "Close" and Escape close it.
export function Modal({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  const titleId = useId();
  const closeRef = useRef<HTMLButtonElement>(null);
  useDialogFocus(closeRef);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <div data-testid="modal-backdrop" className="absolute inset-0 bg-black/70" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="relative flex max-h-[90vh] w-full max-w-lg flex-col gap-4 overflow-y-auto rounded-2xl border border-white/10 bg-neutral-900 p-5 shadow-2xl"
      >
        <div className="flex items-start gap-3">
          <h2 id={titleId} className="min-w-0 flex-1 text-lg font-semibold break-words">
            {title}
          </h2>
          <button
            ref={closeRef}
            type="button"
            onClick={onClose}
            className="flex items-center gap-1 rounded-lg border border-white/10 bg-white/5 px-2.5 py-1 text-sm text-white/80 hover:bg-white/10"
          >
            <Icon name="close" size={14} />
            Close
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
