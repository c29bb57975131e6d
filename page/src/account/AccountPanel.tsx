import { useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useAccountSignInStart, useAccountSignOut } from "../api/mutations";
import { accountStatusQuery } from "../api/queries";
import type { DeviceCode } from "../api/types";
import { Button, Card, Explain } from "../ui/controls";
import { DeviceCodePanel } from "./DeviceCodePanel";
import { SERVICE_NAME, featureName } from "./service";

// This device's sign-in to the maker's service.
export function AccountPanel() {
  const status = useQuery(accountStatusQuery());
  const start = useAccountSignInStart();
  const signOut = useAccountSignOut();
  const [code, setCode] = useState<DeviceCode | null>(null);

  // A code belongs to one sign-in attempt: it is dropped when the account
  // signs in or out.
  const signedIn = status.data?.signedIn;
  const previous = useRef(signedIn);
  useEffect(() => {
    if (previous.current !== undefined && signedIn !== previous.current) setCode(null);
    previous.current = signedIn;
  }, [signedIn]);

  const requestCode = () => start.mutate(undefined, { onSuccess: (c) => setCode(c) });

  let body;
  if (status.data?.signedIn) {
    const s = status.data;
    const features = s.features ?? [];
    body = (
      <>
        <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-1.5 text-sm">
          <dt className="text-white/55">SteamID</dt>
          <dd className="font-mono text-white">{s.steamId}</dd>
          <dt className="text-white/55">This device</dt>
          <dd className="text-white">{s.deviceName}</dd>
          <dt className="text-white/55">Features</dt>
          <dd className="text-white">{features.length === 0 ? "None" : features.map(featureName).join(", ")}</dd>
        </dl>
        {s.channel === "live" && features.length > 0 && (
          <p className="text-sm text-amber-300">Beta features are off in this build.</p>
        )}
        <div>
          <Button
            disabled={signOut.isPending}
            onClick={() => signOut.mutate(undefined, { onSettled: () => setCode(null) })}
          >
            Sign out of this device
          </Button>
        </div>
      </>
    );
  } else if (code) {
    body = <DeviceCodePanel key={code.deviceCode + code.userCode} code={code} onNewCode={requestCode} newCodePending={start.isPending} />;
  } else {
    body = (
      <div className="flex flex-col gap-2">
        <div>
          <Button primary disabled={start.isPending || status.isPending} onClick={requestCode}>
            {start.isPending ? "Getting a code…" : "Sign in"}
          </Button>
        </div>
        {start.isError && (
          <p role="alert" className="text-sm text-red-300">
            Couldn&apos;t reach {SERVICE_NAME}. Try again in a moment.
          </p>
        )}
      </div>
    );
  }

  return (
    <Card title="Quillmarsh account">
      <Explain>
        Sign this device in to your {SERVICE_NAME} account with Steam. Your account can unlock beta features on this device.
      </Explain>
      {body}
    </Card>
  );
}
