#!/usr/bin/env bash
# Measures lane-signal against its floor, an empty Qt window of the same
# size, on a virtual X display of its own, and prints a table and, last,
# one summary line.
#   bench/run.sh FLOOR PROGRAM WATCH
# FLOOR, PROGRAM and WATCH are the bench-floor, lane-signal-bench and
# bench-watch executables.
# BENCH_SHORT=1 runs a few of everything, only to show that it all works.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 FLOOR PROGRAM WATCH" >&2; exit 2; }
floor=$(realpath "$1")
program=$(realpath "$2")
watch=$(realpath "$3")

if [ "${BENCH_SHORT:-0}" = 1 ]; then
    runs=3 instr_runs=1 flash_seconds=3 bracket_ticks=2
else
    # Times: enough pairs for a steady median. Instruction counts repeat to
    # a few in a million, so a few runs serve.
    runs=31 instr_runs=3 flash_seconds=20 bracket_ticks=10
fi
warmups=2          # first runs fill the page cache; not counted
run_limit=60       # seconds; a run that takes longer is stuck
screen=1280x1024x24
panel_size=(650 643)   # the signal panel's client area at scale 1

tmp=$(mktemp -d -t lane-bench.XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "bench: $*" >&2
    exit 1
}

need() {
    command -v "$1" >/dev/null || fail "$1 is missing (scripts/deps.sh bench installs it)"
}
need Xvfb
need openbox
need xprop
need dbus-daemon
need dbus-send
# The accessibility bus's launcher, where Debian's at-spi2-core puts it.
spi_launcher=
for d in /usr/libexec /usr/lib/at-spi2-core /usr/lib/at-spi2; do
    [ -x "$d/at-spi-bus-launcher" ] && { spi_launcher=$d/at-spi-bus-launcher; break; }
done
[ -n "$spi_launcher" ] || fail "at-spi-bus-launcher is missing (scripts/deps.sh bench installs at-spi2-core)"
have_valgrind=1
if ! command -v valgrind >/dev/null; then
    [ "${BENCH_SHORT:-0}" = 1 ] || need valgrind
    have_valgrind=0
    echo "bench: valgrind is missing: no instruction counts" >&2
fi

# Nothing of the caller's session reaches the programs.
unset SESSION_MANAGER WAYLAND_DISPLAY QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
      QT_AUTO_SCREEN_SCALE_FACTOR QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
export QT_QPA_PLATFORM=xcb
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/runtime XDG_CONFIG_HOME=$tmp/home/.config
# A session bus that is not there, except where a setting below says: with
# none named, a plain Qt program would launch one for the display, which
# would serve the later runs and outlive the benchmark.
no_bus=unix:path=$tmp/no-session-bus
export DBUS_SESSION_BUS_ADDRESS=$no_bus
# The accessibility bus's launcher reads its settings from memory, not from
# a settings service it would start on the bus.
export GSETTINGS_BACKEND=memory
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR"

# --- the display and its window manager ------------------------------------
Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    grep -q . "$tmp/display" 2>/dev/null && break
    sleep 0.1
done
grep -q . "$tmp/display" || fail "Xvfb did not start: $(tail -1 "$tmp/xvfb.log")"
export DISPLAY=:$(head -1 "$tmp/display")

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
    || fail "openbox did not start: $(tail -1 "$tmp/openbox.log")"

# --- helpers -----------------------------------------------------------------
# Runs one command; its stdout goes to $tmp/out. Prints its wall time in ms.
timed() {
    local start end pid limit finished status=0
    start=${EPOCHREALTIME/[.,]/}
    "$@" >"$tmp/out" 2>>"$tmp/stderr.log" &
    pid=$!
    sleep "$run_limit" >/dev/null 2>&1 &
    limit=$!
    wait -n -p finished "$pid" "$limit" || status=$?
    end=${EPOCHREALTIME/[.,]/}
    if [ "$finished" != "$pid" ]; then
        kill "$pid"
        wait "$pid" || true
        fail "$* took longer than $run_limit s"
    fi
    kill "$limit" 2>/dev/null || true
    wait "$limit" 2>/dev/null || true
    [ "$status" -eq 0 ] || fail "$* failed ($status): $(tail -3 "$tmp/stderr.log")"
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1000 }'
}

# The value of key=value in the line $tmp/out holds.
field() {
    tr ' ' '\n' <"$tmp/out" | sed -n "s/^$1=//p"
}

# median, min and max of the numbers in a file, one per line.
stats() {
    sort -g "$1" | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        print m, v[1], v[NR] }'
}

# Median of the ratios of the paired lines of two files: each program run
# is divided by the floor run beside it, so that drift cancels.
pair_ratio() {
    paste -d ' ' "$1" "$2" | awk '{ print $1 / $2 }' >"$tmp/ratios"
    stats "$tmp/ratios" | awk '{ printf "%.3f\n", $1 }'
}

# The instructions a callgrind output file counts.
instructions() {
    sed -n 's/^summary: *\([0-9]*\).*/\1/p; s/^totals: *\([0-9]*\).*/\1/p' "$1" | head -1
}

callgrind() {
    local out=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >"$tmp/out" 2>>"$tmp/valgrind.log" \
        || fail "callgrind $* failed: $(tail -3 "$tmp/valgrind.log")"
}

# --- start-up to the first frame, interleaved, in three settings ---------------
# Timed from outside by bench-watch: from the spawn to the first drawing
# into the panel's window, as the X server sees it. Each setting pairs the
# program with the floor under the same bus:
#   nobus  no session bus: the program is given none at all and has to keep
#          from launching one; the floor is named one that is not there
#   bus    a session bus of the display's own
#   a11y   the same bus, the accessibility bus running on it (the
#          launcher also names it on the root window) and accessibility
#          switched on, as on a desktop where a screen reader runs
start_bus() {
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$tmp/session-bus" \
        2>>"$tmp/stderr.log" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -S "$tmp/session-bus" ] && return
        sleep 0.05
    done
    fail "the session bus did not start"
}

start_accessibility_bus() {
    DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/session-bus "$spi_launcher" --launch-immediately \
        >>"$tmp/stderr.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root AT_SPI_BUS 2>/dev/null | grep -q '"' && break
        sleep 0.05
    done
    xprop -root AT_SPI_BUS 2>/dev/null | grep -q '"' || fail "the accessibility bus did not start"
    # What a screen reader's start sets; without it Qt 6.4 leaves the bus alone.
    dbus-send --bus="unix:path=$tmp/session-bus" --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
        variant:boolean:true >/dev/null 2>>"$tmp/stderr.log" || fail "accessibility could not be switched on"
}

# --- the flashing with a client listening to every accessibility event -----------
# A client of the accessibility bus registered for every event, as a screen
# reader is, through the client library screen readers use, while the
# program flashes on the same buses: the CPU of both, and the events per
# tick the client was told. Without pyatspi, no figures.
listener_flash_cpu=n/a listener_cpu=n/a listener_events_per_tick=n/a
flash_with_listener() {
    if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
        echo "bench: python3-pyatspi is missing: no figures with a listening client" >&2
        return
    fi
    cat >"$tmp/listener.py" <<'PY'
import os, signal, sys
import pyatspi
from gi.repository import GLib
events = 0
def told(event):
    global events
    events += 1
def report():
    t = os.times()
    print("events=%d cpu_s=%.3f" % (events, t.user + t.system), flush=True)
    return True
pyatspi.Registry.registerEventListener(told, 'object:', 'window:', 'focus:')
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, report)
GLib.idle_add(lambda: print("ready", flush=True) and False)
pyatspi.Registry.start()
PY
    DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/session-bus /usr/bin/python3 "$tmp/listener.py" \
        >"$tmp/listener.out" 2>>"$tmp/stderr.log" &
    local listener=$! i before after
    pids+=($listener)
    for _ in $(seq 100); do
        grep -q ready "$tmp/listener.out" 2>/dev/null && break
        sleep 0.1
    done
    grep -q ready "$tmp/listener.out" || fail "the listening client did not start"
    kill -USR1 "$listener"
    for _ in $(seq 100); do
        [ "$(grep -c events= "$tmp/listener.out")" -ge 1 ] && break
        sleep 0.05
    done
    before=$(grep events= "$tmp/listener.out" | tail -1)
    timed env DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/session-bus "$program" flash "$flash_seconds" \
        >/dev/null
    cp "$tmp/out" "$tmp/flash.listened"
    kill -USR1 "$listener"
    for _ in $(seq 100); do
        [ "$(grep -c events= "$tmp/listener.out")" -ge 2 ] && break
        sleep 0.05
    done
    after=$(grep events= "$tmp/listener.out" | tail -1)
    kill "$listener" 2>/dev/null || true
    wait "$listener" 2>/dev/null || true
    [ -n "$before" ] && [ "$after" != "$before" ] || fail "the listening client reported nothing"
    cp "$tmp/flash.listened" "$tmp/out"
    listener_flash_cpu=$(field cpu_pct)
    # The client's CPU over the program's whole run (its start-up included),
    # and the events it was told per tick of the flashing.
    read -r listener_cpu listener_events_per_tick < <(awk -v b="$before" -v a="$after" \
        -v s="$(field seconds)" -v t="$(field ticks)" 'BEGIN {
            split(b, x, /[ =]/); split(a, y, /[ =]/)
            printf "%.3f %.2f\n", (y[4] - x[4]) / s * 100, (y[2] - x[2]) / t }')
}

startup_setting() {
    local setting=$1 i ms rss
    local -a program_env floor_env
    case $setting in
    nobus) program_env=(-u DBUS_SESSION_BUS_ADDRESS) floor_env=() ;;
    *) program_env=(DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/session-bus)
       floor_env=("${program_env[@]}") ;;
    esac
    : >"$tmp/$setting.program.ms"; : >"$tmp/$setting.floor.ms"
    : >"$tmp/$setting.program.rss"; : >"$tmp/$setting.floor.rss"
    for ((i = 0; i < warmups + runs; i++)); do
        timed env "${program_env[@]}" "$watch" "${panel_size[@]}" "$program" first-frame >/dev/null
        if [ "$i" -ge "$warmups" ]; then
            field first_frame_ms >>"$tmp/$setting.program.ms"
            field peak_rss_kib >>"$tmp/$setting.program.rss"
        fi
        timed env "${floor_env[@]}" "$watch" "${panel_size[@]}" "$floor" >/dev/null
        if [ "$i" -ge "$warmups" ]; then
            field first_frame_ms >>"$tmp/$setting.floor.ms"
            field peak_rss_kib >>"$tmp/$setting.floor.rss"
        fi
    done
}

startup_setting nobus
start_bus
startup_setting bus
start_accessibility_bus
startup_setting a11y
flash_with_listener
# The rest runs with no bus, as before.
kill "${pids[@]: -2}" 2>/dev/null || true
xprop -root -remove AT_SPI_BUS 2>/dev/null || true

# --- instructions: start-up, and the ticks at scale factors 1 and 2 ------------
: >"$tmp/program.ir"; : >"$tmp/floor.ir"
tick_instr=n/a tick_instr_2x=n/a
# Counts are zeroed as a tick is delivered and dumped as the tick
# $bracket_ticks later is: the whole process over that many ticks.
bracket() {
    rm -f "$tmp"/cg.bracket*
    QT_SCALE_FACTOR=$1 callgrind "$tmp/cg.bracket" --zero-before=lane_bench_open_bracket \
        --dump-before=lane_bench_close_bracket "$program" bracket "$bracket_ticks"
    local dump
    dump=$(ls "$tmp"/cg.bracket.* 2>/dev/null | head -1)
    [ -n "$dump" ] || fail "callgrind wrote no dump of the ticks"
    echo $(( $(instructions "$dump") / bracket_ticks ))
}
if [ "$have_valgrind" = 1 ]; then
    for ((i = 0; i < instr_runs; i++)); do
        callgrind "$tmp/cg.program" "$program" first-frame
        instructions "$tmp/cg.program" >>"$tmp/program.ir"
        callgrind "$tmp/cg.floor" "$floor"
        instructions "$tmp/cg.floor" >>"$tmp/floor.ir"
    done
    tick_instr=$(bracket 1)
    tick_instr_2x=$(bracket 2)
fi

# --- the flashing, at scale factors 1 and 2 ------------------------------------------
timed "$program" flash "$flash_seconds" >/dev/null
cp "$tmp/out" "$tmp/flash"
timed env QT_SCALE_FACTOR=2 "$program" flash "$flash_seconds" >/dev/null
cp "$tmp/out" "$tmp/flash2x"

# --- the table ------------------------------------------------------------------------
row() { printf '%-40s %12s %12s %8s\n' "$@" | sed 's/ *$//'; }
mega() { awk -v n="$1" 'BEGIN { printf "%.2f M", n / 1e6 }'; }
declare -A startup_ratios
echo
echo "lane-signal against an empty Qt window of 650 x 643 (floor), $screen virtual display"
row "" "program" "floor" "ratio"
for setting in nobus bus a11y; do
    case $setting in
    nobus) what="no session bus" ;;
    bus) what="a session bus" ;;
    a11y) what="a session bus and the accessibility bus" ;;
    esac
    read -r pm pmin pmax < <(stats "$tmp/$setting.program.ms")
    read -r fm fmin fmax < <(stats "$tmp/$setting.floor.ms")
    startup_ratios[$setting]=$(pair_ratio "$tmp/$setting.program.ms" "$tmp/$setting.floor.ms")
    row "start-up to first frame on screen, ms," "" "" ""
    row "  $what" "" "" ""
    row "  median of $runs interleaved" "$pm" "$fm" "${startup_ratios[$setting]}"
    row "  min" "$pmin" "$fmin" ""
    row "  max" "$pmax" "$fmax" ""
done
read -r prm prmin prmax < <(stats "$tmp/bus.program.rss")
read -r frm frmin frmax < <(stats "$tmp/bus.floor.rss")
rss_ratio=$(pair_ratio "$tmp/bus.program.rss" "$tmp/bus.floor.rss")
row "peak resident at first frame, KiB" "" "" ""
row "  median of $runs interleaved" "$prm" "$frm" "$rss_ratio"
row "  min" "$prmin" "$frmin" ""
row "  max" "$prmax" "$frmax" ""
startup_instr_ratio=n/a
if [ "$have_valgrind" = 1 ]; then
    read -r pim pimin pimax < <(stats "$tmp/program.ir")
    read -r fim fimin fimax < <(stats "$tmp/floor.ir")
    startup_instr_ratio=$(pair_ratio "$tmp/program.ir" "$tmp/floor.ir")
    row "instructions to first frame" "" "" ""
    row "  median of $instr_runs interleaved" "$(mega "$pim")" "$(mega "$fim")" "$startup_instr_ratio"
    row "  min" "$(mega "$pimin")" "$(mega "$fimin")" ""
    row "  max" "$(mega "$pimax")" "$(mega "$fimax")" ""
fi

flashing() {
    local file=$1 instr=$2 scale=$3
    cp "$file" "$tmp/out"
    echo
    echo "flashing at scale factor $scale for $(field seconds) s: $(field ticks) ticks"
    row "tick interval, ms (median min max)" "$(field interval_median_ms)" \
        "$(field interval_min_ms)" "$(field interval_max_ms)"
    row "jitter p95, ms" "$(field jitter_p95_ms)" "" ""
    row "paints per tick" "$(field paints_per_tick)" "" ""
    row "instructions per tick ($bracket_ticks ticks)" "$instr" "" ""
    row "CPU, % of one core" "$(field cpu_pct)" "" ""
    row "  from the third tick on" "$(field cpu_settled_pct)" "" ""
    row "  per tick, all threads, us" "$(field cpu_us_per_tick)" "" ""
    row "wake-ups (context switches) per tick" "$(field wakeups_per_tick)" "" ""
    row "resident after 3 ticks, KiB" "$(field rss_base_kib)" "" ""
    row "resident at the end, KiB" "$(field rss_end_kib)" "" ""
}
if [ "$listener_cpu" != n/a ]; then
    echo
    echo "flashing for $flash_seconds s with a client listening to every accessibility event"
    row "program's CPU, % of one core" "$listener_flash_cpu" "" ""
    row "client's CPU, % of one core" "$listener_cpu" "" ""
    row "events told the client per tick (and start-up)" "$listener_events_per_tick" "" ""
fi
flashing "$tmp/flash2x" "$tick_instr_2x" 2
cp "$tmp/flash2x" "$tmp/out"
cpu_2x=$(field cpu_pct) cpu_us_2x=$(field cpu_us_per_tick) wakeups_2x=$(field wakeups_per_tick)
flashing "$tmp/flash" "$tick_instr" 1
echo
echo "bench: startup_ratio=${startup_ratios[bus]} startup_ratio_nobus=${startup_ratios[nobus]}" \
     "startup_ratio_a11y=${startup_ratios[a11y]} rss_ratio=$rss_ratio" \
     "startup_instr_ratio=$startup_instr_ratio paints_per_tick=$(field paints_per_tick)" \
     "tick_instr=$tick_instr jitter_p95_ms=$(field jitter_p95_ms)" \
     "cpu_flashing_pct=$(field cpu_pct) cpu_us_per_tick=$(field cpu_us_per_tick)" \
     "wakeups_per_tick=$(field wakeups_per_tick) rss_growth_kib=$(field rss_growth_kib)" \
     "tick_instr_2x=$tick_instr_2x cpu_flashing_pct_2x=$cpu_2x cpu_us_per_tick_2x=$cpu_us_2x" \
     "wakeups_per_tick_2x=$wakeups_2x cpu_flashing_a11y_pct=$listener_flash_cpu" \
     "client_cpu_a11y_pct=$listener_cpu a11y_events_per_tick=$listener_events_per_tick"
