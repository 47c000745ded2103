#!/usr/bin/env bash
# End to end, as a user's desktop would do it: quorvane-send --start starts the real program,
# hands it a corpus file and waits for the conversion; a click on 复制 (Copy) puts the link on
# the clipboard, which another program reads; the link's hash is the oracle's. Then 退出 (Quit)
# ends the program.
# Usage: end-to-end.sh QUORVANE QUORVANE_SEND SHARED_DIR   (on an X display of its own)
set -euo pipefail
quorvane=$1
send=$2
corpus=$3/corpus
file=deluge__ubuntu-9.04-desktop-i386.iso.torrent
if [[ ! -f "$corpus/corpus.tsv" ]]; then
    echo "SKIPPED: no shared corpus at $corpus (QUORVANE_SHARED_DIR)"
    exit 0
fi
expected=$(awk -F'\t' -v f="$file" '$1 == f { print toupper($10) }' "$corpus/corpus.tsv")
[[ ${#expected} -eq 40 ]] || { echo "no oracle hash for $file" >&2; exit 1; }

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
window() { xdotool search --class '^Quorvane$' 2>/dev/null | head -n1 || true; }

[[ -z "$(window)" ]] || fail "a Quorvane window is already running on this display"
set +e
"$send" "$corpus/$file"
status=$?
set -e
[[ $status -eq 1 ]] || fail "with no window running quorvane-send exited $status, not 1"

# --start looks for quorvane beside itself; the built one may live in another folder.
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$(realpath "$send")" "$bin/quorvane-send"
ln -s "$(realpath "$quorvane")" "$bin/quorvane"
"$bin/quorvane-send" --start --timeout 30 "$corpus/$file" || fail "quorvane-send --start exited $?"
id=$(window)
[[ -n "$id" ]] || fail "no window after --start"
pid=$(xdotool getwindowpid "$id")
[[ "$(xprop -id "$id" WM_CLASS)" == 'WM_CLASS(STRING) = "quorvane", "Quorvane"' ]] || fail "WM_CLASS is $(xprop -id "$id" WM_CLASS)"

# Click Copy. Its place: 403,176 in the group box at the top of the first page, which starts
# below the tab bar; the button is 75x25, so its centre tolerates a tab bar of any usual height.
xdotool mousemove --window "$id" 440 $((176 + 12 + 26)) click 1
link=""
for _ in $(seq 50); do
    link=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
    [[ -n "$link" ]] && break
    sleep 0.1
done
[[ "$link" == "magnet:?xt=urn:btih:$expected" ]] || fail "clipboard holds '$link', not the link of $expected"

# A second file through the running window; the first quorvane-send --start must not start another.
"$bin/quorvane-send" --start "$corpus/aria2__single.torrent" || fail "second send exited $?"
"$bin/quorvane-send" --start || fail "--start alone, as the menu entry runs it, exited $?"
[[ $(xdotool search --class '^Quorvane$' | wc -l) -eq 1 ]] || fail "a second window was started"

# Quit: the program ends at once, without a question.
xdotool mousemove --window "$id" 444 270 click 1
for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    fail "the program did not end after 退出"
fi
echo "PASS"
