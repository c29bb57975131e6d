import { Skeleton } from "../ui/Skeleton";

// Six grey bars while the library loads.
export function LibrarySkeleton() {
  return (
    <div role="status" aria-busy="true" aria-label="Loading library" className="flex flex-col gap-2">
      {Array.from({ length: 6 }, (_, i) => (
        <Skeleton key={i} className="h-14 w-full" />
      ))}
    </div>
  );
}
