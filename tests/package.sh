#!/usr/bin/env bash
# What a packager and a desktop see of the program, checked on the real
# artefacts of a finished build:
#   package.sh install BUILD SOURCE APP_ID   cmake --install into a scratch
#       prefix, and the desktop entry, icon and metainfo pass the validators
#   package.sh deb BUILD SOURCE APP_ID       cpack's Debian package, unpacked
#       into a scratch root with dpkg -x, starts and shows its first window
set -euo pipefail

mode=$1 build=$2 source=$3 id=$4
scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The installed desktop files under PREFIX: present, validated, and all
# named by the one application id.
check_desktop_files() {
    local prefix=$1
    local entry=$prefix/share/applications/$id.desktop
    local icon=$prefix/share/icons/hicolor/scalable/apps/$id.svg
    local metainfo=$prefix/share/metainfo/$id.metainfo.xml
    for f in "$entry" "$icon" "$metainfo"; do
        [ -f "$f" ] || fail "not installed: ${f#"$prefix"/}"
    done

    echo "desktop-file-validate:"
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"
    echo "appstreamcli validate --no-net:"
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"

    grep -qx "Icon=$id" "$entry" || fail "the desktop entry's icon is not $id"
    grep -qx "Exec=lane-signal" "$entry" || fail "the desktop entry does not start lane-signal"
    grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
        || fail "the metainfo does not launch $id.desktop"
    grep -q '<svg' "$icon" || fail "the icon is no SVG"

    # The screenshots are published from docs/: each one must be there.
    local shots
    shots=$(sed -n 's|.*<image>https://.*/docs/\([^<]*\)</image>.*|\1|p' "$metainfo")
    [ -n "$shots" ] || fail "the metainfo has no screenshots"
    for shot in $shots; do
        [ -f "$source/docs/$shot" ] || fail "screenshot docs/$shot does not exist"
    done
}

# Starts BINARY on a display of its own and waits for its first window:
# the signal panel, 650 x 643, and nothing on stderr.
check_first_window() {
    local binary=$1
    Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x1024x24 5>"$scratch/display" \
        >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$scratch/display" ] && break
        sleep 0.1
    done
    [ -s "$scratch/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$scratch/display")"
    export XDG_RUNTIME_DIR=$scratch/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"

    "$binary" 2>"$scratch/stderr" &
    local program=$!
    pids+=("$program")
    local window=""
    for _ in $(seq 100); do
        kill -0 "$program" 2>/dev/null || fail "the program ended: $(cat "$scratch/stderr")"
        window=$(xdotool search --onlyvisible --pid "$program" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window appeared"
    local geometry
    geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
    [ "$geometry" = 650x643 ] || fail "the first window is $geometry, not the signal panel"
    xprop -id "$window" WM_CLASS | grep -q '"lane-signal"' \
        || fail "the window's class is not that of the desktop entry"
    kill -0 "$program" 2>/dev/null || fail "the program ended"
    [ ! -s "$scratch/stderr" ] || fail "the program wrote: $(cat "$scratch/stderr")"
    echo "first window: $window, $geometry"
}

case $mode in
install)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    [ -x "$scratch/prefix/bin/lane-signal" ] || fail "not installed: bin/lane-signal"
    check_desktop_files "$scratch/prefix"
    ;;
deb)
    (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null)
    debs=("$scratch"/out/*.deb)
    [ -f "${debs[0]}" ] || fail "cpack made no Debian package"
    deb=${debs[0]}
    echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # Derived from the shared libraries the program links: Qt Widgets and
    # the C++ runtime at least.
    names=" $(sed 's/ *([^)]*)//g; s/,/ /g' <<<"$depends") "
    for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6; do
        [[ $names == *" $lib "* ]] || fail "Depends lacks $lib"
    done
    dpkg -x "$deb" "$scratch/unpacked"
    [ -x "$scratch/unpacked/usr/bin/lane-signal" ] || fail "the package has no usr/bin/lane-signal"
    check_desktop_files "$scratch/unpacked/usr"
    check_first_window "$scratch/unpacked/usr/bin/lane-signal"
    ;;
*)
    echo "usage: $0 install|deb BUILD SOURCE APP_ID" >&2
    exit 2
    ;;
esac
