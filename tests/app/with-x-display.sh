#!/usr/bin/env bash
# Runs a command on an X server of its own: a private Xvfb, so that tests which cross processes
# through X11 (clipboard, drops, sent paths) meet only their own windows, never the user's or
# another test's. Qt is held to its xcb platform.
set -euo pipefail
export QT_QPA_PLATFORM=xcb
unset XAUTHORITY WAYLAND_DISPLAY
folder=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$folder"' EXIT
mkfifo "$folder/display"
# -displayfd: the server picks a free display number itself and writes it when it is ready.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$folder/display" 2>"$folder/log" &
server=$!
if ! read -r number <"$folder/display"; then
    cat "$folder/log" >&2
    exit 1
fi
export DISPLAY=":$number"
"$@"
