#!/usr/bin/env bash
# session.sh KIND COMMAND...: runs COMMAND inside a private session.
#   keyring: a private D-Bus session bus with an unlocked gnome-keyring-daemon
#            serving the Secret Service on it.
#   display: the keyring session plus an Xvfb display with a window manager.
set -euo pipefail
kind=$1; shift
home=$(mktemp -d)
# The temporary home (with its keyring) goes whichever way this script ends;
# so the session runs as a child, never in place of this shell.
trap 'rm -rf "$home"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

inner=$(cat <<'INNER'
set -euo pipefail
# Unlock a fresh login keyring with an empty password and serve the Secret Service.
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL
if [ "$QM_SESSION_KIND" = display ]; then
  # Xvfb has no GPU buffers to share with WebKit's web process.
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  (openbox >/dev/null 2>&1 &)
  sleep 0.3
fi
"$@"
INNER
)
export QM_SESSION_KIND="$kind"
status=0
if [ "$kind" = display ]; then
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$inner" bash "$@" || status=$?
else
  dbus-run-session -- bash -c "$inner" bash "$@" || status=$?
fi
exit "$status"
