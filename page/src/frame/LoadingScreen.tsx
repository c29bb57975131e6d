export function LoadingScreen() {
  return (
    <main className="page-gradient flex h-full w-full items-center justify-center">
      <p role="status" className="text-lg text-accent-100/80">
        Loading…
      </p>
    </main>
  );
}
