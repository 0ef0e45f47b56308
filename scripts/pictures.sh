#!/usr/bin/env bash
# Makes the pictures in docs/ again from the real program, on a virtual
# display of its own with a window manager, driven as the operator would:
#   docs/presentation.png   the green arrow up presented on the backdrop
#   docs/control-panel.png  the control panel in front of the signal panel
#   docs/checkerboard.png   the two phases of the flashing, side by side
# Needs a build with the tests' tools (make check builds it; the oracle's
# points come from docs/tools/), Xvfb, openbox, xdotool, x11-utils and
# ImageMagick.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program=$root/build/app/lane-signal
points=$root/build/docs/tools/oracle_points
docs=$root/docs
[ -x "$program" ] && [ -x "$points" ] || { echo "build the program and docs/tools first: make check" >&2; exit 1; }
for tool in Xvfb openbox xdotool xprop import convert; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

scratch=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# Waits up to ten seconds for a command to succeed.
await() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "timed out waiting for: $*" >&2
    exit 1
}

# The display and its window manager.
Xvfb -displayfd 5 -nolisten tcp -noreset -screen 0 1280x1024x24 5>"$scratch/display" >/dev/null 2>&1 &
pids+=($!)
await test -s "$scratch/display"
export DISPLAY=":$(head -n1 "$scratch/display")"
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR" "$scratch/home"
HOME=$scratch/home openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
await sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

"$program" &
app=$!
pids+=("$app")

visible_windows() { xdotool search --onlyvisible --pid "$app" 2>/dev/null; }
# The program's visible window that names itself by the form it is
# (WM_WINDOW_ROLE): Form1 the signal panel, Form2 the control panel, Form3
# the backdrop.
window_of() {
    local w
    for w in $(visible_windows); do
        if xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q "= \"$1\"\$"; then
            echo "$w"
            return 0
        fi
    done
    return 1
}
leds() { window_of Form2; }
settle() { sleep 0.6; }

click_window() {  # window x y
    xdotool mousemove --window "$1" "$2" "$3" click 1
}
# The control panel's buttons, at their centres in its client area, and the
# lamps' centres in the signal panel's, as the tests' oracle has them.
press() {
    local x y
    read -r x y < <("$points" | awk -v caption="$1" '$1 == "button" {
        c = $4; for (i = 5; i <= NF; i++) c = c " " $i; if (c == caption) print $2, $3 }')
    click_window "$(leds)" "$x" "$y"
}
lamp_centre() {  # row column
    "$points" | awk -v row="$1" -v column="$2" '$1 == "lamp" && $2 == row && $3 == column {
        print $4, $5 }'
}

# x y width height of a window's client area, on the screen.
client_of() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}'
}
# The same with the window manager's decorations.
frame_of() {
    local x y w h left right top bottom
    read -r x y w h < <(client_of "$1")
    read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS \
        | sed -n 's/.*= //p' | tr -d ',')
    echo "$((x - ${left:-0})) $((y - ${top:-0})) $((w + ${left:-0} + ${right:-0})) \
$((h + ${top:-0} + ${bottom:-0}))"
}

shoot() { import -window root "png:$1"; }

await window_of Form1
panel=$(window_of Form1)
settle

# The green arrow up, presented: the panel alone on the black backdrop.
click_window "$panel" 20 20
await leds
settle
press Frente
settle
read -r px py pw ph < <(frame_of "$panel")
margin=60
shoot "$scratch/presentation.png"
convert "$scratch/presentation.png" \
    -crop "$((pw + 2 * margin))x$((ph + 2 * margin))+$((px - margin))+$((py - margin))" +repage \
    -resize 50% "$docs/presentation.png"

# The yellow arrow right, then a click on the backdrop brings back the
# signal panel with the control panel in front of it, moved over its
# corner so that both are in the picture.
click_window "$panel" 20 20
settle
press Dir.
settle
click_window "$(window_of Form3)" 10 10
await leds
settle
control=$(leds)
xdotool windowmove "$control" $((px + pw - 90)) $((py + ph - 150))
settle
read -r cx cy cw ch < <(frame_of "$control")
left=$((px < cx ? px : cx)) top=$((py < cy ? py : cy))
right=$((px + pw > cx + cw ? px + pw : cx + cw))
bottom=$((py + ph > cy + ch ? py + ph : cy + ch))
margin=24
shoot "$scratch/control-panel.png"
convert "$scratch/control-panel.png" \
    -crop "$((right - left + 2 * margin))x$((bottom - top + 2 * margin))+$((left - margin))+$((top - margin))" \
    +repage -resize 60% "$docs/control-panel.png"

# The flashing: screenshots until both phases are caught, told apart by
# the colour of the top left lamp.
press Intermitente
settle
read -r X Y WIDTH HEIGHT < <(client_of "$panel")
read -r lamp_x lamp_y < <(lamp_centre 1 1)
lamp_x=$((X + lamp_x)) lamp_y=$((Y + lamp_y))
for n in $(seq 40); do
    shoot "$scratch/flash.png"
    colour=$(convert "$scratch/flash.png" -format \
        "%[fx:p{$lamp_x,$lamp_y}.r > 0.3 && p{$lamp_x,$lamp_y}.g < 0.1 ? 1 : (p{$lamp_x,$lamp_y}.g > 0.3 && p{$lamp_x,$lamp_y}.r < 0.1 ? 2 : 0)]" info:)
    case $colour in
    1) [ -f "$scratch/red.png" ] || cp "$scratch/flash.png" "$scratch/red.png" ;;
    2) [ -f "$scratch/green.png" ] || cp "$scratch/flash.png" "$scratch/green.png" ;;
    esac
    [ -f "$scratch/red.png" ] && [ -f "$scratch/green.png" ] && break
    sleep 0.07
done
[ -f "$scratch/red.png" ] && [ -f "$scratch/green.png" ] || {
    echo "could not catch both phases of the flashing (last colour: $colour)" >&2
    exit 1
}
for phase in red green; do
    convert "$scratch/$phase.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
        -resize 40% "$scratch/$phase-panel.png"
done
convert "$scratch/red-panel.png" -size 12x1 xc:'#303030' "$scratch/green-panel.png" \
    -background '#303030' +append -bordercolor '#303030' -border 12 "$docs/checkerboard.png"

press EXIT 2>/dev/null || true
echo "wrote: docs/presentation.png docs/control-panel.png docs/checkerboard.png"
