import { useAuthSignInStart } from "../api/mutations";
import { Brand } from "../ui/Logo";
import { FirstRunLayout } from "./FirstRunLayout";

// Key stored, nobody signed in: sign in with Steam in the system browser.
export function SignInScreen({ signInError }: { signInError: string | null }) {
  const start = useAuthSignInStart();
  return (
    <FirstRunLayout>
      <section className="flex max-w-md flex-col items-center gap-6 text-center">
        <Brand size={72} large />
        <p className="text-accent-100/90">Your API key is saved. Sign in with Steam to see your library.</p>
        <button
          type="button"
          disabled={start.isPending}
          onClick={() => start.mutate()}
          className="rounded-lg bg-accent-400 px-6 py-3 font-semibold text-accent-950 shadow-lg transition hover:bg-accent-300 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent-200 disabled:cursor-not-allowed disabled:opacity-60"
        >
          {start.isPending ? "Opening Steam…" : "Sign in with Steam"}
        </button>
        {signInError != null && (
          <p role="alert" className="text-sm text-rose-300">
            Sign-in failed ({signInError}). Please try again.
          </p>
        )}
      </section>
    </FirstRunLayout>
  );
}
