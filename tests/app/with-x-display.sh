#!/usr/bin/env bash
# Runs a command on a real X server: the caller's display when there is one, else a private
# Xvfb. Qt is held to its xcb platform, so clipboard, drops and client messages are X11's own.
set -euo pipefail
export QT_QPA_PLATFORM=xcb
if [[ -n "${DISPLAY:-}" ]]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
