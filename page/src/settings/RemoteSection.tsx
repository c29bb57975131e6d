// The "Remote" settings section: allowing the remote service, pairing a
// phone by QR code, achievement pushes, sending to a Roku TV, and the paired
// phones and TVs. Loaded only when the section is first shown.
import { useEffect, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import QRCode from "qrcode";
import { errorText } from "../api/call";
import { remotePairCancel, remotePairStart, remoteTvSend, remoteTvsFind } from "../api/remoteDirect";
import { keys } from "../api/keys";
import { useRemoteDeviceRemove, useRemoteSetEnabled } from "../api/mutations";
import { remoteDevicesQuery, remoteStatusQuery, settingsQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import { Button, Card, CheckRow, Divider, Explain, InfoTip } from "../ui/controls";
import { countdownText, secondsLeft } from "../ui/timeText";
import {
  connectedLine,
  deviceLine,
  newlyPaired,
  tvSendError,
  type PairCode,
  type PairedDevice,
  type RemoteStatus,
  type Tv,
} from "./remoteText";

// One shown code: when it arrived, and the devices paired when it was asked
// for.
interface Pairing {
  code: PairCode;
  arrivedAt: number;
  known: ReadonlySet<string>;
  serial: number;
}

const HINT =
  "Phones on this network that you pair can see what's running. If this computer has a firewall, it must let the local network reach TCP ports 47630–47639 and mDNS (UDP 5353), or phones can't connect.";

function PairingPanel({ pairing, pending, onNewCode, onCancel }: { pairing: Pairing; pending: boolean; onNewCode: () => void; onCancel: () => void }) {
  const { code, arrivedAt } = pairing;
  const [now, setNow] = useState(() => Date.now());
  const [qr, setQr] = useState<string | null>(null);
  const left = secondsLeft(code.expiresIn, arrivedAt, now);
  const expired = left <= 0;

  useEffect(() => {
    if (expired) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [expired]);

  useEffect(() => {
    let live = true;
    QRCode.toDataURL(code.url, { margin: 1, width: 220 })
      .then((url) => live && setQr(url))
      .catch(() => live && setQr(null));
    return () => {
      live = false;
    };
  }, [code.url]);

  return (
    <div data-pairing={expired ? "expired" : "open"} className="flex flex-col gap-4 rounded-lg border border-white/10 bg-black/20 p-4 sm:flex-row sm:items-center">
      {!expired && qr && (
        <div className="shrink-0 self-start rounded-lg bg-white p-1.5">
          <img src={qr} alt="QR code for pairing a phone" width={160} height={160} className="block h-[160px] w-[160px]" />
        </div>
      )}
      <div className="flex min-w-0 flex-col gap-2 text-sm text-white/80">
        {expired ? (
          <p className="text-white">That code expired.</p>
        ) : (
          <>
            <p className="text-white">Open Quillmarsh Remote on your phone and scan this code.</p>
            <p aria-live="polite">Works for one phone. Expires in {countdownText(left)}.</p>
          </>
        )}
        <div className="flex flex-wrap gap-2">
          <Button icon="refresh" disabled={pending} onClick={onNewCode}>
            New code
          </Button>
          <Button onClick={onCancel}>Cancel</Button>
        </div>
      </div>
    </div>
  );
}

type Outcome = { ok: boolean; text: string };

function OutcomeLine({ outcome }: { outcome: Outcome | null }) {
  if (!outcome) return null;
  return (
    <p role="status" className={`text-sm break-words [overflow-wrap:anywhere] ${outcome.ok ? "text-emerald-300" : "text-amber-300"}`}>
      {outcome.text}
    </p>
  );
}

function TvPanel() {
  const qc = useQueryClient();
  const [tvs, setTvs] = useState<Tv[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [searched, setSearched] = useState(false);
  const [findFailed, setFindFailed] = useState(false);
  const [sendingTo, setSendingTo] = useState<string | null>(null);
  const [result, setResult] = useState<Outcome | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const find = () => {
    setSearching(true);
    setFindFailed(false);
    setResult(null);
    remoteTvsFind<Tv[]>()
      .then((found) => live.current && setTvs(Array.isArray(found) ? found : []))
      .catch(() => {
        if (!live.current) return;
        setTvs(null);
        setFindFailed(true);
      })
      .finally(() => {
        if (!live.current) return;
        setSearching(false);
        setSearched(true);
      });
  };

  const send = (tv: Tv) => {
    setSendingTo(tv.ip);
    setResult(null);
    remoteTvSend(tv.ip, tv.name)
      .then(() => {
        if (live.current) setResult({ ok: true, text: `Sent to ${tv.name}.` });
        void qc.invalidateQueries({ queryKey: keys.remoteDevices() });
      })
      .catch((e: unknown) => live.current && setResult({ ok: false, text: tvSendError(errorText(e), tv.name) }))
      .finally(() => live.current && setSendingTo(null));
  };

  return (
    <Card
      title="Show on a TV"
      action={
        <Button icon="search" disabled={searching} onClick={find}>
          {searching ? "Looking for TVs…" : searched ? "Look again" : "Find TVs"}
        </Button>
      }
    >
      <Explain>Roku TVs with the Quillmarsh channel show what&apos;s playing here, and become a screensaver too.</Explain>
      {findFailed && <p className="text-sm text-amber-300">Couldn&apos;t search for TVs.</p>}
      {tvs && tvs.length === 0 && <p className="text-sm text-white/60">No Roku TVs found.</p>}
      {tvs && tvs.length > 0 && (
        <ul aria-label="TVs found" className="flex flex-col divide-y divide-white/5 rounded-lg border border-white/10 bg-black/15">
          {tvs.map((tv) => (
            <li key={tv.ip} data-tv={tv.ip} className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2 px-3 py-2.5">
              <div className="flex min-w-0 flex-col gap-0.5">
                <span className="text-sm font-medium break-words text-white [overflow-wrap:anywhere]">{tv.name}</span>
                <span className="text-xs break-words text-white/60 [overflow-wrap:anywhere]">
                  {tv.model} · {tv.ip}
                </span>
              </div>
              {tv.hasChannel ? (
                <Button aria-label={`Send to ${tv.name}`} disabled={sendingTo !== null} onClick={() => send(tv)}>
                  {sendingTo === tv.ip ? "Sending…" : "Send"}
                </Button>
              ) : (
                <span className="text-xs text-white/55">Install the Quillmarsh channel first</span>
              )}
            </li>
          ))}
        </ul>
      )}
      <OutcomeLine outcome={result} />
    </Card>
  );
}

function PairedDevices({ devices }: { devices: PairedDevice[] }) {
  const remove = useRemoteDeviceRemove();
  return (
    <Card title="Paired phones and TVs">
      <ul aria-label="Paired phones and TVs" className="flex flex-col divide-y divide-white/5 rounded-lg border border-white/10 bg-black/15">
        {devices.map((d) => (
          <li key={d.id} data-device={d.id} className="flex items-center justify-between gap-4 px-3 py-2.5">
            <div className="flex min-w-0 flex-col gap-0.5">
              <span className="text-sm font-medium break-words text-white [overflow-wrap:anywhere]">{d.name}</span>
              <span className="text-xs break-words text-white/60 [overflow-wrap:anywhere]">{deviceLine(d)}</span>
            </div>
            <Button aria-label={`Remove ${d.name}`} disabled={remove.isPending} onClick={() => remove.mutate(d.id)}>
              Remove
            </Button>
          </li>
        ))}
      </ul>
    </Card>
  );
}

// The pairing's state: the attempt in flight or shown (an answer to an
// earlier attempt is dropped), the shown code and the last message.
interface PairState {
  attempt: number;
  pending: boolean;
  shown: Pairing | null;
  message: Outcome | null;
}

const START_FAILED = "Couldn't start pairing. Try turning Quillmarsh Remote off and on.";

export default function RemoteSection() {
  const qc = useQueryClient();
  const status = useQuery(remoteStatusQuery<RemoteStatus>());
  const devices = useQuery(remoteDevicesQuery<PairedDevice[]>());
  const settings = useQuery(settingsQuery());
  const setEnabled = useRemoteSetEnabled();
  const writeAchievements = useSettingWrite("remote_achievements");
  const [pair, setPair] = useState<PairState>({ attempt: 0, pending: false, shown: null, message: null });

  const s = status.data;
  const running = !!s?.enabled && !!s.running;
  const list = devices.data;

  const startPairing = () => {
    const mine = pair.attempt + 1;
    setPair({ attempt: mine, pending: true, shown: pair.shown, message: null });
    const settle = (next: (p: PairState) => PairState) => setPair((p) => (p.attempt === mine ? next(p) : p));
    // The devices paired now; the list is read first when it has not loaded.
    const known = list
      ? Promise.resolve(list)
      : qc.fetchQuery(remoteDevicesQuery<PairedDevice[]>()).catch((): PairedDevice[] => []);
    known
      .then((before) =>
        remotePairStart<PairCode>().then((code) =>
          settle((p) => ({
            ...p,
            pending: false,
            shown: { code, arrivedAt: Date.now(), known: new Set(before.map((d) => d.id)), serial: mine },
          })),
        ),
      )
      .catch(() => settle(() => ({ attempt: mine, pending: false, shown: null, message: { ok: false, text: START_FAILED } })));
  };

  const cancelPairing = () => {
    setPair((p) => ({ attempt: p.attempt + 1, pending: false, shown: null, message: p.message }));
    remotePairCancel().catch(() => {});
  };

  // Each device list seen while a code is shown: the first new phone ends
  // the pairing. A service that stopped running drops an open code.
  const paired = pair.shown && list ? newlyPaired(list, pair.shown.known) : undefined;
  if (pair.shown && (paired || (s && !s.running))) {
    setPair({
      attempt: pair.attempt + 1,
      pending: false,
      shown: null,
      message: paired ? { ok: true, text: `Paired ${paired.name}.` } : pair.message,
    });
  }
  const pairing = pair.shown;

  const shownError = s?.error || (setEnabled.isError ? "Couldn't start Quillmarsh Remote." : "");

  return (
    <>
      <Card
        title="Quillmarsh Remote"
        tip={
          <InfoTip label="How Quillmarsh Remote works">
            The Quillmarsh Remote phone app shows what&apos;s running on this computer. It only works on your local network:
            nothing goes through the internet, and only phones you pair here can connect. The connection is encrypted, and
            your phone checks it&apos;s talking to this computer.
          </InfoTip>
        }
      >
        <CheckRow
          label="Allow Quillmarsh Remote"
          hint={HINT}
          checked={s?.enabled ?? false}
          disabled={setEnabled.isPending || status.isPending}
          onChange={(v) => setEnabled.mutate(v)}
        />
        {shownError && (
          <p role="alert" className="text-sm break-words text-amber-300 [overflow-wrap:anywhere]">
            {shownError}
          </p>
        )}
        {status.isError && !s && <p className="text-sm text-amber-300">Error: {errorText(status.error)}</p>}
        {running && s && (
          <>
            <p data-remote="connected" className="text-sm text-white/75">
              {connectedLine(s)}
            </p>
            <Divider />
            {!pairing && (
              <div>
                <Button primary icon="remote" disabled={pair.pending} onClick={startPairing}>
                  Pair a phone
                </Button>
              </div>
            )}
            {pairing && (
              <PairingPanel key={pairing.serial} pairing={pairing} pending={pair.pending} onNewCode={startPairing} onCancel={cancelPairing} />
            )}
            <OutcomeLine outcome={pair.message} />
            <Divider />
            <CheckRow
              label="Achievement notifications"
              hint="When you unlock a Steam achievement, paired phones and TVs show it."
              checked={settings.data?.remote_achievements ?? true}
              disabled={writeAchievements.isPending || settings.isPending}
              onChange={(v) => writeAchievements.mutate(v)}
            />
          </>
        )}
      </Card>
      {running && <TvPanel />}
      {list && list.length > 0 && <PairedDevices devices={list} />}
    </>
  );
}
