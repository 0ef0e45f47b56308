#!/usr/bin/env bash
# Measures lane-signal against its floor, an empty Qt window of the same
# size, on a virtual X display of its own, and prints a table and, last,
# one summary line.
#   bench/run.sh FLOOR PROGRAM
# FLOOR and PROGRAM are the bench-floor and lane-signal-bench executables.
# BENCH_SHORT=1 runs a few of everything, only to show that it all works.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 FLOOR PROGRAM" >&2; exit 2; }
floor=$(realpath "$1")
program=$(realpath "$2")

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
# A session bus that is not there: with none named, the first program would
# launch one for the display, which would serve the later runs and outlive
# the benchmark.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-session-bus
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

# --- start-up to the first frame, interleaved ---------------------------------
: >"$tmp/program.ms"; : >"$tmp/floor.ms"; : >"$tmp/program.rss"; : >"$tmp/floor.rss"
for ((i = 0; i < warmups + runs; i++)); do
    ms=$(timed "$program" first-frame)
    rss=$(field peak_rss_kib)
    if [ "$i" -ge "$warmups" ]; then
        echo "$ms" >>"$tmp/program.ms"
        echo "$rss" >>"$tmp/program.rss"
    fi
    ms=$(timed "$floor")
    rss=$(field peak_rss_kib)
    if [ "$i" -ge "$warmups" ]; then
        echo "$ms" >>"$tmp/floor.ms"
        echo "$rss" >>"$tmp/floor.rss"
    fi
done

# --- instructions: start-up, and the ticks -------------------------------------
: >"$tmp/program.ir"; : >"$tmp/floor.ir"
tick_instr=n/a
if [ "$have_valgrind" = 1 ]; then
    for ((i = 0; i < instr_runs; i++)); do
        callgrind "$tmp/cg.program" "$program" first-frame
        instructions "$tmp/cg.program" >>"$tmp/program.ir"
        callgrind "$tmp/cg.floor" "$floor"
        instructions "$tmp/cg.floor" >>"$tmp/floor.ir"
    done
    # Counts are zeroed as a tick is delivered and dumped as the tick
    # $bracket_ticks later is: the whole process over that many ticks.
    callgrind "$tmp/cg.bracket" --zero-before=lane_bench_open_bracket \
        --dump-before=lane_bench_close_bracket "$program" bracket "$bracket_ticks"
    dump=$(ls "$tmp"/cg.bracket.* 2>/dev/null | head -1)
    [ -n "$dump" ] || fail "callgrind wrote no dump of the ticks"
    tick_instr=$(( $(instructions "$dump") / bracket_ticks ))
fi

# --- the flashing ------------------------------------------------------------------
flash_ms=$(timed "$program" flash "$flash_seconds")
cp "$tmp/out" "$tmp/flash"

# --- the table ------------------------------------------------------------------------
read -r pm pmin pmax < <(stats "$tmp/program.ms")
read -r fm fmin fmax < <(stats "$tmp/floor.ms")
read -r prm prmin prmax < <(stats "$tmp/program.rss")
read -r frm frmin frmax < <(stats "$tmp/floor.rss")
startup_ratio=$(pair_ratio "$tmp/program.ms" "$tmp/floor.ms")
rss_ratio=$(pair_ratio "$tmp/program.rss" "$tmp/floor.rss")

row() { printf '%-34s %12s %12s %8s\n' "$@" | sed 's/ *$//'; }
echo
echo "lane-signal against an empty Qt window of 650 x 643 (floor), $screen virtual display"
row "" "program" "floor" "ratio"
row "start-up to first frame, ms" "" "" ""
row "  median of $runs interleaved" "$pm" "$fm" "$startup_ratio"
row "  min" "$pmin" "$fmin" ""
row "  max" "$pmax" "$fmax" ""
row "peak resident at first frame, KiB" "" "" ""
row "  median of $runs interleaved" "$prm" "$frm" "$rss_ratio"
row "  min" "$prmin" "$frmin" ""
row "  max" "$prmax" "$frmax" ""
startup_instr_ratio=n/a
if [ "$have_valgrind" = 1 ]; then
    read -r pim pimin pimax < <(stats "$tmp/program.ir")
    read -r fim fimin fimax < <(stats "$tmp/floor.ir")
    startup_instr_ratio=$(pair_ratio "$tmp/program.ir" "$tmp/floor.ir")
    mega() { awk -v n="$1" 'BEGIN { printf "%.2f M", n / 1e6 }'; }
    row "instructions to first frame" "" "" ""
    row "  median of $instr_runs interleaved" "$(mega "$pim")" "$(mega "$fim")" "$startup_instr_ratio"
    row "  min" "$(mega "$pimin")" "$(mega "$fimin")" ""
    row "  max" "$(mega "$pimax")" "$(mega "$fimax")" ""
fi

cp "$tmp/flash" "$tmp/out"
echo
echo "flashing for $(field seconds) s: $(field ticks) ticks"
row "tick interval, ms (median min max)" "$(field interval_median_ms)" \
    "$(field interval_min_ms)" "$(field interval_max_ms)"
row "jitter p95, ms" "$(field jitter_p95_ms)" "" ""
row "paints per tick" "$(field paints_per_tick)" "" ""
row "instructions per tick ($bracket_ticks ticks)" "$tick_instr" "" ""
row "CPU, % of one core" "$(field cpu_pct)" "" ""
row "  from the third tick on" "$(field cpu_settled_pct)" "" ""
row "resident after 3 ticks, KiB" "$(field rss_base_kib)" "" ""
row "resident at the end, KiB" "$(field rss_end_kib)" "" ""
echo
echo "bench: startup_ratio=$startup_ratio rss_ratio=$rss_ratio" \
     "startup_instr_ratio=$startup_instr_ratio paints_per_tick=$(field paints_per_tick)" \
     "tick_instr=$tick_instr jitter_p95_ms=$(field jitter_p95_ms)" \
     "cpu_flashing_pct=$(field cpu_pct) rss_growth_kib=$(field rss_growth_kib)"
