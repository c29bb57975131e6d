import { useState } from "react";

// A person's round avatar; an empty circle while there is none or it fails.
export function Avatar({ url, name, className = "h-8 w-8" }: { url: string; name?: string; className?: string }) {
  const [failed, setFailed] = useState(false);
  if (!url || failed) return <span aria-hidden="true" className={`${className} shrink-0 rounded-full bg-white/15`} title={name} />;
  return <img src={url} alt="" title={name} onError={() => setFailed(true)} className={`${className} shrink-0 rounded-full object-cover`} />;
}
