import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import QRCode from "qrcode";
import { accountSignInPoll, openExternal } from "../api/direct";
import type { DeviceCode } from "../api/types";
import { countdownText, secondsLeft } from "../ui/timeText";
import { Button } from "../ui/controls";
import { SERVICE_NAME } from "./service";

// One device code: its QR code, the user code, the countdown and the polling.
// A new code mounts a new panel (keyed by the code), so timers start afresh.
export function DeviceCodePanel({ code, onNewCode, newCodePending }: { code: DeviceCode; onNewCode: () => void; newCodePending: boolean }) {
  const qc = useQueryClient();
  const [shownAt] = useState(() => Date.now());
  const [now, setNow] = useState(shownAt);
  const [pollExpired, setPollExpired] = useState(false);
  const [pollFailed, setPollFailed] = useState(false);
  const [qr, setQr] = useState<string | null>(null);

  const left = secondsLeft(code.expiresIn, shownAt, now);
  const expired = pollExpired || left <= 0;

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    let live = true;
    QRCode.toDataURL(code.verifyUrlComplete, { errorCorrectionLevel: "M", margin: 1, width: 200 })
      .then((url) => live && setQr(url))
      .catch(() => live && setQr(null));
    return () => {
      live = false;
    };
  }, [code.verifyUrlComplete]);

  // Polls every `interval` seconds, the first one interval after the code
  // is shown, until the code expires; a failed poll leaves the note and
  // polling goes on.
  useEffect(() => {
    if (expired) return;
    let live = true;
    const timer = setInterval(() => {
      accountSignInPoll(qc)
        .then((answer) => {
          if (!live) return;
          setPollFailed(false);
          if (answer.status === "expired") setPollExpired(true);
        })
        .catch(() => {
          if (live) setPollFailed(true);
        });
    }, Math.max(1, code.interval) * 1000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [code.interval, expired, qc]);

  return (
    <div className="flex flex-col gap-4 rounded-lg border border-white/10 bg-black/20 p-4 sm:flex-row sm:items-center">
      {!expired && qr && (
        <div className="shrink-0 rounded-lg bg-white p-2">
          <img src={qr} alt="QR code for the sign-in link" width={140} height={140} className="h-[140px] w-[140px]" />
        </div>
      )}
      <div className="flex min-w-0 flex-col gap-2 text-sm text-white/80">
        {expired ? (
          <p className="text-white">That code expired.</p>
        ) : (
          <>
            <p>
              On your phone or computer, go to <strong className="break-all text-white">{code.verifyUrl}</strong>, sign in
              with Steam and enter:
            </p>
            <p className="font-mono text-3xl font-semibold tracking-[0.3em] text-white">{code.userCode}</p>
            <p aria-live="polite">
              Expires in {countdownText(left)}. Waiting for approval…
              {pollFailed && ` Can't reach ${SERVICE_NAME} right now; still trying.`}
            </p>
          </>
        )}
        <div className="flex flex-wrap gap-2">
          {!expired && (
            <Button icon="external" onClick={() => void openExternal(code.verifyUrlComplete).catch(() => {})}>
              Open in browser
            </Button>
          )}
          <Button icon="refresh" disabled={newCodePending} onClick={onNewCode}>
            New code
          </Button>
        </div>
      </div>
    </div>
  );
}
