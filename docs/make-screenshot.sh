#!/usr/bin/env bash
# Makes docs/window.png from the real program under a private X server: starts quorvane, hands
# it a torrent file when one is given, and photographs its window.
# Usage: docs/make-screenshot.sh [BUILD_DIR] [TORRENT]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/ensure-packages "${DOCS_PACKAGES[@]}"
build=${1:-build}
torrent=${2:-}
out=docs/window.png
if [[ -z "${SCREENSHOT_INNER:-}" ]]; then
    SCREENSHOT_INNER=1 exec xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" "$0" "$build" "$torrent"
fi

"$build/bin/quorvane" &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT
window=""
for _ in $(seq 100); do
    window=$(xdotool search --class '^Quorvane$' 2>/dev/null | head -n1 || true)
    [[ -n "$window" ]] && break
    sleep 0.1
done
[[ -n "$window" ]] || { echo "no window appeared" >&2; exit 1; }
if [[ -n "$torrent" ]]; then
    "$build/bin/quorvane-send" "$torrent"
fi
sleep 1
xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng > "$out"
echo "wrote $out"
