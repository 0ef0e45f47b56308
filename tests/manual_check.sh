#!/usr/bin/env bash
# The manual page tells what the program does: each condition its
# ENVIRONMENT and EXIT STATUS sections name is made here, the program run
# under it, and its status and its line on stderr must be the ones the page
# gives, the line matching one of the page's lines (the page's _name_ and
# _reason_ standing for any text). Every line the page lists is made so, but
# the catch-all for failures no condition here can make.
#   tests/manual_check.sh PROGRAM MANUAL.scd   (the page's source as configured)
set -uo pipefail
program=$1
manual=$2
version=$(sed -n '1s/.*"lane-signal \([^"]*\)".*/\1/p' "$manual")
scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The lines of EXIT STATUS: under status 1, each entry's bold first line.
mapfile -t lines < <(sed -n '/^# EXIT STATUS/,/^# /p' "$manual" | sed -n 's/^\t\(\*.*\)$/\1/p' | sed 's/\*//g')
[ ${#lines[@]} -ge 5 ] || { echo "FAIL: no lines found in $manual's EXIT STATUS" >&2; exit 1; }
used=()

# A line of the page as an extended regular expression: "..." and each
# _placeholder_ stand for any text.
pattern() {
    sed 's/\.\.\./\x01/g; s/[][\.^$|?+(){}*]/\\&/g; s/_[a-z]*_/\x02/g; s/\x01/.*/g; s/\x02/.+/g' <<<"$1"
}

# The page's line that begins as START does.
page_line() {
    local line
    for line in "${lines[@]}"; do
        [[ $line == "$1"* ]] && { echo "$line"; return 0; }
    done
    return 1
}

# check NAME STATUS START COMMAND...: COMMAND ends with STATUS and writes
# on stderr one line, "lane-signal: " and the page's line beginning START.
check() {
    local name=$1 status=$2 start=$3
    shift 3
    local expected
    if ! expected=$(page_line "$start"); then
        fail "$name: the page's EXIT STATUS has no line beginning \"$start\""
        return
    fi
    used+=("$expected")
    local got=0
    timeout 60 "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || got=$?
    local err
    err=$(cat "$scratch/err")
    if [ "$got" -ne "$status" ]; then
        fail "$name: status $got, the page says $status; stderr: $err"
    elif [ "$(grep -c '' <<<"$err")" -ne 1 ] || [ -z "$err" ]; then
        fail "$name: not one line on stderr: $err"
    elif ! grep -qxE "lane-signal: $(pattern "$expected")" <<<"$err"; then
        fail "$name: wrote \"$err\", the page says \"lane-signal: $expected\""
    else
        echo "ok: $name: $err"
    fi
}

# A display number no X server serves here.
unserved=90
while [ -e "/tmp/.X11-unix/X$unserved" ] || [ -e "/tmp/.X$unserved-lock" ]; do
    unserved=$((unserved + 1))
done

clean=(env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS
       -u QT_LOGGING_RULES XDG_RUNTIME_DIR="$scratch")
check "no display at all" 1 "cannot open a display: set DISPLAY" "${clean[@]}" "$program"
check "WAYLAND_DISPLAY alone" 1 "cannot open a display: only WAYLAND_DISPLAY" \
    "${clean[@]}" WAYLAND_DISPLAY=wayland-lane "$program"
check "DISPLAY names no server" 1 "cannot open the display \"_name_\": _reason_" \
    "${clean[@]}" DISPLAY=":$unserved" "$program"
check "-display names no server" 1 "cannot open the display \"_name_\": _reason_" \
    "${clean[@]}" "$program" -display ":$unserved"
check "DISPLAY names a negative screen" 1 "cannot open the display \"_name_\": it has no screen" \
    "${clean[@]}" DISPLAY=":$unserved.-1" "$program"
check "X11 asked for, no DISPLAY" 1 "cannot open a display: _reason_" \
    "${clean[@]}" QT_QPA_PLATFORM=xcb "$program"
check "-platform of no plugin" 1 "cannot start the platform \"_name_\": _reason_" \
    "${clean[@]}" "$program" -platform nosuch
check "QT_QPA_PLATFORM of no plugin" 1 "cannot start the platform \"_name_\": _reason_" \
    "${clean[@]}" QT_QPA_PLATFORM=nosuch "$program"
check "Wayland asked for, no XDG_RUNTIME_DIR" 1 "cannot start the platform \"_name_\": XDG_RUNTIME_DIR" \
    "${clean[@]}" env -u XDG_RUNTIME_DIR WAYLAND_DISPLAY=wayland-lane "$program" -platform wayland
check "an argument of no meaning" 1 "unknown argument" "${clean[@]}" "$program" --lamps
check "one of Qt's options" 1 "unknown argument" "${clean[@]}" "$program" -stylesheet x.qss
check "-display without its value" 1 "the option" "${clean[@]}" "$program" -display
for factor in 0 -1 nan inf 1e308 0.4 33 two; do
    check "QT_SCALE_FACTOR $factor" 1 "QT_SCALE_FACTOR is" \
        "${clean[@]}" DISPLAY=":$unserved" QT_SCALE_FACTOR="$factor" "$program"
done
for factors in 0.4 "1;inf" "screen=two"; do
    check "QT_SCREEN_SCALE_FACTORS $factors" 1 "QT_SCREEN_SCALE_FACTORS is" \
        "${clean[@]}" DISPLAY=":$unserved" QT_SCREEN_SCALE_FACTORS="$factors" "$program"
done

# --help and --version: status 0, what they print on stdout, nothing on stderr.
for option in --help --version; do
    got=0
    "${clean[@]}" "$program" "$option" >"$scratch/out" 2>"$scratch/err" || got=$?
    if [ "$got" -ne 0 ] || [ -s "$scratch/err" ]; then
        fail "$option: status $got, stderr: $(cat "$scratch/err")"
    fi
done
synopsis=$(sed -n '/^# SYNOPSIS/,/^# DESCRIPTION/p' "$manual" | sed -n 's/[*_]//g; /^lane-signal /p')
while IFS= read -r line; do
    "${clean[@]}" "$program" --help | grep -qxF "$line" || fail "--help does not print the page's synopsis line \"$line\""
done <<<"$synopsis"
[ "$("${clean[@]}" "$program" --version)" = "lane-signal $version" ] \
    || fail "--version does not print lane-signal $version: $("${clean[@]}" "$program" --version)"

# DISPLAY wins over WAYLAND_DISPLAY: on an X server of its own, with a
# Wayland display named too, the program shows its window on X, writes only
# the decisions QT_LOGGING_RULES switches on, and when the server goes it
# ends with status 1 and its one line.
Xvfb -displayfd 5 -nolisten tcp -noreset -screen 0 1280x1024x24 5>"$scratch/display" >/dev/null 2>&1 &
server=$!
pids+=("$server")
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
    fail "Xvfb did not start"
else
    display=":$(head -n1 "$scratch/display")"
    "${clean[@]}" DISPLAY="$display" WAYLAND_DISPLAY=wayland-lane \
        QT_LOGGING_RULES=lane.stacking.debug=true "$program" 2>"$scratch/err" &
    running=$!
    pids+=("$running")
    window=
    for _ in $(seq 300); do
        kill -0 "$running" 2>/dev/null || break
        window=$(DISPLAY=$display xdotool search --onlyvisible --pid "$running" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        fail "with DISPLAY and WAYLAND_DISPLAY set no window came on the X display: $(cat "$scratch/err")"
    else
        echo "ok: DISPLAY with WAYLAND_DISPLAY: window $window on $display"
        grep -q '^lane.stacking: ' "$scratch/err" \
            || fail "QT_LOGGING_RULES=lane.stacking.debug=true: no line of lane.stacking: $(cat "$scratch/err")"
        kill "$server"
        wait "$server" 2>/dev/null
        got=0
        wait "$running" || got=$?
        err=$(grep -v '^lane.stacking: ' "$scratch/err")
        expected=$(page_line "lost the connection") || fail "the page's EXIT STATUS has no line for a lost display"
        used+=("$expected")
        if [ "$got" -ne 1 ] || [ "$err" != "lane-signal: $expected" ]; then
            fail "the X server gone: status $got, stderr: $err; the page says 1 and \"lane-signal: $expected\""
        else
            echo "ok: the X server gone: $err"
        fi
    fi
fi

# Every line of the page was made, but the catch-all.
for line in "${lines[@]}"; do
    case "$line" in "unexpected failure"*) continue ;; esac
    printf '%s\n' "${used[@]}" | grep -qxF "$line" || fail "no condition here makes the page's line \"$line\""
done
[ "$failures" -eq 0 ] && echo "manual_check: ${#lines[@]} lines of EXIT STATUS, each as the program writes it"
exit $((failures > 0))
