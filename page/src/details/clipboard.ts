// Writes text to the system clipboard; failures are ignored.
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // No clipboard access: nothing to do.
  }
}
