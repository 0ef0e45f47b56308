#!/usr/bin/env bash
# Measures lane-signal against its floor, an empty Qt window of the same
# size, on a virtual X display of its own, and its flashing beside the same
# program painting through Qt's backing store and beside the flashing's
# floor, each on a display of its own; prints a table and, last, one
# summary line.
#   bench/run.sh FLOOR PROGRAM WATCH FLASH_FLOOR
# FLOOR, PROGRAM, WATCH and FLASH_FLOOR are the bench-floor,
# lane-signal-bench, bench-watch and bench-flash-floor executables.
# BENCH_SHORT=1 runs a few of everything, only to show that it all works.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 FLOOR PROGRAM WATCH FLASH_FLOOR" >&2; exit 2; }
floor=$(realpath "$1")
program=$(realpath "$2")
watch=$(realpath "$3")
flash_floor=$(realpath "$4")

if [ "${BENCH_SHORT:-0}" = 1 ]; then
    runs=3 instr_runs=1 flash_seconds=3 rounds=2 short_ticks=2 long_ticks=4
else
    # Times: enough pairs for a steady median. Instruction counts repeat to
    # a few in ten thousand, so a few runs serve; two give their spread.
    # The flashing's rounds give the spread of its CPU figures.
    runs=31 instr_runs=2 flash_seconds=20 rounds=8 short_ticks=10 long_ticks=40
fi
warmups=2          # first runs fill the page cache; not counted
run_limit=60       # seconds; a run that takes longer is stuck
screen=1280x1024x24
# The flashing's displays hold the whole panel at scale 2 and its frame.
arm_screen=1600x1400x24
panel_size=(650 643)   # the signal panel's client area at scale 1

tmp=$(mktemp -d -t lane-bench.XXXXXX)
pids=()
# The processes of the displays started so far, for the cleanup.
own_displays() {
    local f pid
    for f in "$tmp"/*.pids; do
        [ -e "$f" ] || continue
        while read -r pid; do pids+=("$pid"); done <"$f"
        rm -f "$f"
    done
}
cleanup() {
    local pid
    own_displays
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

# --- displays and their window managers ----------------------------------------
# Starts an Xvfb of the given screen and openbox on it; prints the display.
# Its processes go to $tmp/NAME.pids, to be added to pids by the caller.
start_display() {
    local name=$1 size=$2 display
    Xvfb -displayfd 3 -nolisten tcp -screen 0 "$size" 3>"$tmp/$name.display" >/dev/null \
        2>"$tmp/$name.xvfb.log" &
    echo $! >"$tmp/$name.pids"
    for _ in $(seq 100); do
        grep -q . "$tmp/$name.display" 2>/dev/null && break
        sleep 0.1
    done
    grep -q . "$tmp/$name.display" || fail "Xvfb did not start: $(tail -1 "$tmp/$name.xvfb.log")"
    display=:$(head -1 "$tmp/$name.display")
    DISPLAY=$display openbox --sm-disable >"$tmp/$name.openbox.log" 2>&1 &
    echo $! >>"$tmp/$name.pids"
    for _ in $(seq 100); do
        DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
            && break
        sleep 0.1
    done
    DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
        || fail "openbox did not start: $(tail -1 "$tmp/$name.openbox.log")"
    echo "$display"
}

DISPLAY=$(start_display startup "$screen") || exit 1
export DISPLAY
own_displays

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

# --- the arms of the flashing, each on a display of its own --------------------
# "pictures" is the program as it runs; "painter" the same with the panel
# painted through Qt's backing store (lane-signal-bench --painter), as on a
# display the pictures cannot serve; "floor" a Qt window copying 64 squares
# from two pictures per tick (bench-flash-floor), what a tick costs at the
# least. Each arm and scale factor runs on an X server of its own, side by
# side with the others, so that each server's CPU is that arm's alone and
# the machine's load falls on all of them alike.
all_arms=(pictures painter floor)
scales=(1 2)
arm_option() { [ "$1" = painter ] && echo --painter || true; }
declare -A arm_display
for arm in "${all_arms[@]}"; do
    for scale in "${scales[@]}"; do
        arm_display[$arm.$scale]=$(start_display "$arm.$scale" "$arm_screen") || exit 1
        own_displays
    done
done

# Runs one command for each of the arms named in $arms and each scale at
# once, each on its own display, and waits for all: "$@" with ARM and
# SCALE in the environment, its stdout in $tmp/NAME.ARM.SCALE.
each_arm() {
    local name=$1 arm scale pid
    shift
    local -a jobs=()
    for arm in "${arms[@]}"; do
        for scale in "${scales[@]}"; do
            ARM=$arm SCALE=$scale DISPLAY=${arm_display[$arm.$scale]} "$@" \
                >"$tmp/$name.$arm.$scale" 2>>"$tmp/stderr.log" &
            jobs+=($!)
        done
    done
    for pid in "${jobs[@]}"; do
        wait "$pid" || fail "an arm of $name failed: $(tail -3 "$tmp/stderr.log")"
    done
}

# --- instructions: start-up, and the ticks of both arms at scale factors 1 and 2 --
: >"$tmp/program.ir"; : >"$tmp/floor.ir"
if [ "$have_valgrind" = 1 ]; then
    for ((i = 0; i < instr_runs; i++)); do
        callgrind "$tmp/cg.program" "$program" first-frame
        instructions "$tmp/cg.program" >>"$tmp/program.ir"
        callgrind "$tmp/cg.floor" "$floor"
        instructions "$tmp/cg.floor" >>"$tmp/floor.ir"
    done
fi
# Per tick, the slope between two bracket lengths: callgrind zeroes the
# main thread's counts as a tick is delivered and dumps them as the tick
# TICKS later is; the other threads (Qt's X reader, the bus's) are counted
# whole, start-up included, as callgrind zeroes only the thread that calls.
# What a process spends once whatever the number of ticks drops out of the
# difference. Prints one slope per run.
slopes() {
    local run ticks out others thread
    local -a counts
    for ((run = 0; run < instr_runs; run++)); do
        counts=()
        for ticks in "$short_ticks" "$long_ticks"; do
            out=$tmp/cg.$ARM.$SCALE.$run.$ticks
            QT_SCALE_FACTOR=$SCALE timeout "$((2 * run_limit))" \
                valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out" \
                --zero-before=lane_bench_open_bracket --dump-before=lane_bench_close_bracket \
                "$program" $(arm_option "$ARM") bracket "$ticks" >/dev/null \
                2>>"$tmp/valgrind.$ARM.$SCALE.log" \
                || { echo "callgrind failed: $(tail -3 "$tmp/valgrind.$ARM.$SCALE.log")" >&2; return 1; }
            [ -e "$out.1-01" ] || { echo "callgrind wrote no dump of the ticks" >&2; return 1; }
            others=0
            for thread in "$out"-[0-9][0-9]; do
                [ "$thread" = "$out-01" ] || others=$((others + $(instructions "$thread")))
            done
            counts+=($(( $(instructions "$out.1-01") + others )))
        done
        echo $(( (counts[1] - counts[0]) / (long_ticks - short_ticks) ))
    done
}
if [ "$have_valgrind" = 1 ]; then
    arms=(pictures painter)
    each_arm slopes slopes
fi

# --- the flashing, both arms at scale factors 1 and 2, in rounds ---------------------
flash() {
    local executable=$program
    [ "$ARM" = floor ] && executable=$flash_floor
    QT_SCALE_FACTOR=$SCALE timeout "$((flash_seconds + run_limit))" \
        "$executable" $(arm_option "$ARM") flash "$flash_seconds"
}
arms=("${all_arms[@]}")
for ((round = 0; round < rounds; round++)); do
    each_arm "flash.$round" flash
done

# --- figures ------------------------------------------------------------------------------
# The value of key=value in a file's line.
value() {
    tr ' ' '\n' <"$1" | sed -n "s/^$2=//p"
}
# A figure of an arm over the rounds, one per line.
over_rounds() {  # arm scale key
    local r
    for ((r = 0; r < rounds; r++)); do
        value "$tmp/flash.$r.$1.$2" "$3"
    done
}
number() { awk -v f="$1" '{ if ($1 == "n/a") print $1; else printf f "\n", $1 }'; }
median_of() { sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a"; exit }
    print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The spread of numbers, one per line: (max - min) / median, in per cent.
spread_of() { sort -g | awk '{ v[NR] = $1 } END {
    if (NR < 2) { print "n/a"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f%%\n", m ? 100 * (v[NR] - v[1]) / m : 0 }'; }
figure() { over_rounds "$@" | median_of; }
# The ratio of the pictures arm to the painter arm, round by round:
# "cpu" the program's CPU per tick, "xserver" its X server's, "sum" both.
round_ratios() {  # scale what
    local r p q
    for ((r = 0; r < rounds; r++)); do
        case $2 in
        cpu) p=$(value "$tmp/flash.$r.pictures.$1" cpu_us_per_tick)
             q=$(value "$tmp/flash.$r.painter.$1" cpu_us_per_tick) ;;
        xserver) p=$(value "$tmp/flash.$r.pictures.$1" xserver_cpu_us_per_tick)
                 q=$(value "$tmp/flash.$r.painter.$1" xserver_cpu_us_per_tick) ;;
        sum) p=$(awk -v a="$(value "$tmp/flash.$r.pictures.$1" cpu_us_per_tick)" \
                     -v b="$(value "$tmp/flash.$r.pictures.$1" xserver_cpu_us_per_tick)" \
                     'BEGIN { print a + b }')
             q=$(awk -v a="$(value "$tmp/flash.$r.painter.$1" cpu_us_per_tick)" \
                     -v b="$(value "$tmp/flash.$r.painter.$1" xserver_cpu_us_per_tick)" \
                     'BEGIN { print a + b }') ;;
        esac
        awk -v p="$p" -v q="$q" 'BEGIN { if (q > 0 && p >= 0) printf "%.3f\n", p / q }'
    done
}
ratio() { round_ratios "$@" | median_of | number %.3f; }
ratio_spread() { round_ratios "$@" | spread_of; }
slope() {  # arm scale
    if [ "$have_valgrind" = 1 ]; then median_of <"$tmp/slopes.$1.$2" | number %.0f; else echo n/a; fi
}
slope_spread() {
    if [ "$have_valgrind" = 1 ]; then spread_of <"$tmp/slopes.$1.$2"; else echo n/a; fi
}
sum_per_tick() {  # arm scale
    over_rounds "$1" "$2" cpu_us_per_tick >"$tmp/sum.a"
    over_rounds "$1" "$2" xserver_cpu_us_per_tick >"$tmp/sum.b"
    paste -d ' ' "$tmp/sum.a" "$tmp/sum.b" | awk '{ print $1 + $2 }' | median_of
}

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

# Per figure: the three arms, the ratio of the pictures arm to the painter
# arm, and the spread of the pictures arm's figure (or of the ratio) over
# the rounds.
arow() { printf '%-42s %10s %10s %10s %7s %7s\n' "$@" | sed 's/ *$//'; }
# A figure of the three arms at a scale, and its spread; printf format.
arms_row() {  # what scale key format
    local a values=()
    for a in "${all_arms[@]}"; do
        values+=("$(figure "$a" "$2" "$3" | number "$4")")
    done
    arow "$1" "${values[@]}" "" "$(over_rounds pictures "$2" "$3" | spread_of)"
}
flashing() {
    local scale=$1
    echo
    echo "flashing at scale factor $scale: $rounds rounds of $flash_seconds s, the arms side by side," \
         "each on an X server of its own; medians over the rounds; spread (max - min) / median"
    arow "" "pictures" "painter" "floor" "ratio" "spread"
    arms_row "ticks" "$scale" ticks %d
    arms_row "tick interval, ms, median" "$scale" interval_median_ms %.2f
    arms_row "  min" "$scale" interval_min_ms %.2f
    arms_row "  max" "$scale" interval_max_ms %.2f
    arms_row "jitter p95, ms" "$scale" jitter_p95_ms %.2f
    arms_row "paints per tick" "$scale" paints_per_tick %.2f
    arow "instructions per tick, slope $short_ticks to $long_ticks" \
        "$(slope pictures "$scale")" "$(slope painter "$scale")" "" \
        "" "$(slope_spread pictures "$scale")"
    arow "CPU per tick from the third tick, us:" "" "" "" "" ""
    arow "  the program, all threads" "$(figure pictures "$scale" cpu_us_per_tick | number %.1f)" \
        "$(figure painter "$scale" cpu_us_per_tick | number %.1f)" \
        "$(figure floor "$scale" cpu_us_per_tick | number %.1f)" \
        "$(ratio "$scale" cpu)" "$(ratio_spread "$scale" cpu)"
    arow "  its X server" "$(figure pictures "$scale" xserver_cpu_us_per_tick | number %.1f)" \
        "$(figure painter "$scale" xserver_cpu_us_per_tick | number %.1f)" \
        "$(figure floor "$scale" xserver_cpu_us_per_tick | number %.1f)" \
        "$(ratio "$scale" xserver)" "$(ratio_spread "$scale" xserver)"
    arow "  both" "$(sum_per_tick pictures "$scale" | number %.1f)" \
        "$(sum_per_tick painter "$scale" | number %.1f)" "$(sum_per_tick floor "$scale" | number %.1f)" \
        "$(ratio "$scale" sum)" "$(ratio_spread "$scale" sum)"
    arow "  the program's ratio, round by round" "$(round_ratios "$scale" cpu | tr '\n' ' ')" "" "" "" ""
    arms_row "CPU, % of one core, the whole run" "$scale" cpu_pct %.3f
    arms_row "wake-ups per tick, voluntary" "$scale" wakeups_per_tick %.2f
    arms_row "  involuntary (preempted)" "$scale" involuntary_per_tick %.2f
    arms_row "resident after 3 ticks, KiB" "$scale" rss_base_kib %d
    arms_row "resident growth to the end, KiB" "$scale" rss_growth_kib %d
    arms_row "pictures held in the X server, KiB" "$scale" pictures_kib %.1f
}
flashing 1
flashing 2

# The targets, as figures of this run against their bounds.
target() {  # what value bound comparison(le|lt)
    local met
    met=$(awk -v v="$2" -v b="$3" -v c="$4" 'BEGIN {
        if (v == "n/a" || v == "") { print "n/a"; exit }
        print (c == "lt" ? v + 0 < b + 0 : v + 0 <= b + 0) ? "yes" : "NO" }')
    printf '%-52s %10s %3s %-8s %s\n' "$1" "$2" "$([ "$4" = lt ] && echo '<' || echo '<=')" "$3" "$met"
}
if [ "$listener_cpu" != n/a ]; then
    echo
    echo "flashing for $flash_seconds s with a client listening to every accessibility event"
    row "program's CPU, % of one core" "$listener_flash_cpu" "" ""
    row "client's CPU, % of one core" "$listener_cpu" "" ""
    row "events told the client per tick (and start-up)" "$listener_events_per_tick" "" ""
fi
echo
echo "targets"
target "instructions per tick, scale 1" "$(slope pictures 1)" 60000 le
target "instructions per tick, scale 2" "$(slope pictures 2)" 60000 le
target "voluntary wake-ups per tick, scale 1" "$(figure pictures 1 wakeups_per_tick)" 1.1 le
target "voluntary wake-ups per tick, scale 2" "$(figure pictures 2 wakeups_per_tick)" 1.1 le
target "program CPU, x the painter arm's, scale 1" "$(ratio 1 cpu)" 0.25 le
target "program CPU, x the painter arm's, scale 2" "$(ratio 2 cpu)" 0.15 le
target "X server CPU, x the painter arm's, scale 1" "$(ratio 1 xserver)" 1.1 le
target "X server CPU, x the painter arm's, scale 2" "$(ratio 2 xserver)" 1.1 le
target "program and X server, x the painter arm's, scale 1" "$(ratio 1 sum)" 1 lt
target "program and X server, x the painter arm's, scale 2" "$(ratio 2 sum)" 1 lt
target "pictures in the X server at scale 2, KiB" "$(figure pictures 2 pictures_kib)" 4096 le
target "jitter p95 at scale 1, ms" "$(figure pictures 1 jitter_p95_ms)" 2 le
target "jitter p95 at scale 2, ms" "$(figure pictures 2 jitter_p95_ms)" 2 le

echo
fig() { figure "$1" "$2" "$3" | number "$4"; }
echo "bench: startup_ratio=${startup_ratios[bus]} startup_ratio_nobus=${startup_ratios[nobus]}" \
     "startup_ratio_a11y=${startup_ratios[a11y]} rss_ratio=$rss_ratio" \
     "startup_instr_ratio=$startup_instr_ratio paints_per_tick=$(fig pictures 1 paints_per_tick %.2f)" \
     "tick_instr=$(slope pictures 1) jitter_p95_ms=$(fig pictures 1 jitter_p95_ms %.2f)" \
     "cpu_flashing_pct=$(fig pictures 1 cpu_pct %.3f)" \
     "cpu_us_per_tick=$(fig pictures 1 cpu_us_per_tick %.0f)" \
     "wakeups_per_tick=$(fig pictures 1 wakeups_per_tick %.2f)" \
     "rss_growth_kib=$(fig pictures 1 rss_growth_kib %d)" \
     "tick_instr_2x=$(slope pictures 2) cpu_flashing_pct_2x=$(fig pictures 2 cpu_pct %.3f)" \
     "cpu_us_per_tick_2x=$(fig pictures 2 cpu_us_per_tick %.0f)" \
     "wakeups_per_tick_2x=$(fig pictures 2 wakeups_per_tick %.2f)" \
     "cpu_ratio_painter=$(ratio 1 cpu) cpu_ratio_painter_2x=$(ratio 2 cpu)" \
     "xserver_cpu_ratio_painter=$(ratio 1 xserver)" \
     "xserver_pictures_kib_2x=$(fig pictures 2 pictures_kib %.0f)" \
     "cpu_flashing_a11y_pct=$listener_flash_cpu" \
     "client_cpu_a11y_pct=$listener_cpu a11y_events_per_tick=$listener_events_per_tick"
