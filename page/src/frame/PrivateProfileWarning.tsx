import { openExternal } from "../api/direct";
import { Icon } from "../ui/Icon";

const PRIVACY_SETTINGS_URL = "https://steamcommunity.com/my/edit/settings";

// Shown above the home tabs when Steam hides the user's game details.
export function PrivateProfileWarning() {
  return (
    <section
      role="alert"
      className="flex items-start gap-3 rounded-xl border border-amber-300/30 bg-amber-400/10 p-4 text-sm text-amber-50"
    >
      <Icon name="warning" size={20} className="mt-0.5 shrink-0 text-amber-300" />
      <div className="flex flex-col gap-2">
        <h2 className="font-semibold text-amber-100">Quillmarsh can&apos;t read your Steam library.</h2>
        <p className="text-amber-50/90">
          Your Steam profile&apos;s “Game Details” privacy is set to Private. Open Steam → Profile → Edit Profile →
          Privacy Settings and change “Game Details” to <strong>Public</strong>, then restart Quillmarsh.
        </p>
        <button
          type="button"
          onClick={() => {
            openExternal(PRIVACY_SETTINGS_URL).catch(() => {});
          }}
          className="inline-flex w-fit items-center gap-1.5 font-medium text-amber-200 underline-offset-4 hover:underline focus-visible:outline-2 focus-visible:outline-amber-200"
        >
          Open Steam privacy settings
          <Icon name="external" size={14} />
        </button>
      </div>
    </section>
  );
}
