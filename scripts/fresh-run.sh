#!/usr/bin/env bash
# Proves the quick start's first command in a fresh minimal root of a
# Debian release (scripts/fresh-root.sh): make run installs the build
# packages and no package of the tests', builds the program, and the
# program shows its signal panel on an X server of this machine, reached
# from the root through the server's abstract socket; it is then ended as a
# person would, a click on the signal panel and Space on the control
# panel's focused EXIT, and make run must end with status 0.
#   scripts/fresh-run.sh RELEASE
set -euo pipefail
release=${1:?usage: $0 RELEASE}
here=$(cd "$(dirname "$0")/.." && pwd)
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/deps.sh test)" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

Xvfb -displayfd 5 -nolisten tcp -noreset -screen 0 1280x1024x24 5>"$work/display" >/dev/null 2>&1 &
pids+=($!)
while [ ! -s "$work/display" ]; do
    kill -0 "${pids[0]}" 2>/dev/null || { echo "fresh-run: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"

# In the root: make run on that display, installing the build packages
# and what they need, and nothing else.
inside="scripts/installs-only.sh build env DISPLAY=$DISPLAY make run"
"$here/scripts/fresh-root.sh" "$release" "$inside" >"$work/root.log" 2>&1 &
root=$!
pids+=("$root")

# The signal panel on the screen: the program's first window.
window=
while kill -0 "$root" 2>/dev/null; do
    window=$(xdotool search --onlyvisible --classname lane-signal 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 1
done
if [ -z "$window" ]; then
    cat "$work/root.log" >&2
    echo "fresh-run: $release: make run ended and no window came" >&2
    exit 1
fi
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
echo "fresh-run: $release: the program's window $window is on the screen, $geometry"
[ "$geometry" = 650x643 ] || { echo "fresh-run: that is not the signal panel" >&2; exit 1; }

# A click on it opens the control panel, whose focus starts on EXIT.
xdotool mousemove --window "$window" 20 20 click 1
console=
while kill -0 "$root" 2>/dev/null; do
    console=$(xdotool search --onlyvisible --name '^Leds$' 2>/dev/null | head -n1 || true)
    [ -n "$console" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$console" ] && break
    sleep 0.2
done
[ -n "$console" ] || { cat "$work/root.log" >&2; echo "fresh-run: no control panel came" >&2; exit 1; }
xdotool key space
status=0
wait "$root" || status=$?
cat "$work/root.log"
if [ "$status" -eq 0 ]; then
    echo "fresh-run: $release: make run reached the window and ended on EXIT"
else
    echo "fresh-run: $release: make run reached the window, then ended with status $status" >&2
fi
exit "$status"
