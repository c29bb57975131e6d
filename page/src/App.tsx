import { useQuery } from "@tanstack/react-query";
import { invoke } from "./shell";

interface Ping {
  version: string;
  name: string;
}

export function App() {
  const ping = useQuery({ queryKey: ["ping"], queryFn: () => invoke<Ping>("ping") });
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-2 bg-zinc-950 font-sans text-zinc-100">
      <h1 className="text-3xl font-semibold">Quillmarsh</h1>
      <p data-testid="ping" className="text-zinc-400">
        {ping.isPending
          ? "Connecting…"
          : ping.isError
            ? `Error: ${String(ping.error)}`
            : `${ping.data.name} ${ping.data.version}`}
      </p>
    </main>
  );
}
