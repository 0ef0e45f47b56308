#!/usr/bin/env bash
# What a packager and a desktop see of the program, checked on the real
# artefacts of a finished build:
#   package.sh install BUILD SOURCE APP_ID   cmake --install into a scratch
#       prefix: the desktop entry, icon and metainfo pass the validators, the
#       manual page groff, and the licence and changelog are there
#   package.sh deb BUILD SOURCE APP_ID       cpack's Debian package, unpacked
#       into a scratch root with dpkg -x, depends on what dpkg-shlibdeps
#       derives, starts and shows its first window
#   package.sh lintian BUILD SOURCE APP_ID   Debian's checker finds no error
#       and no warning in cpack's package but the one docs/packaging.md names
#   package.sh screenshots BUILD SOURCE APP_ID   configured with a base URL
#       for the screenshots, the metainfo names the pictures of docs/ there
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

# The validators' errors and warnings fail; their notes and hints are
# printed and stay (docs/packaging.md says why each one is there). One warning
# alone stays too: AppStream 1.0 asks every desktop application for a home
# page, and the project has none to name.
allowed_warning="W: $id:~: url-homepage-missing"

# What appstreamcli reports that is an error or a warning other than the
# allowed one; an empty result is a pass. A failed run that names no issue
# at all is reported as such.
appstream_problems() {
    local report=$1 status=$2
    local issues problems
    issues=$(sed 's/^[[:space:]]*//' <<<"$report")  # validate-tree indents them
    problems=$(grep '^[EW]:' <<<"$issues" | grep -vxF "$allowed_warning" || true)
    if [ -n "$problems" ]; then
        echo "$problems"
    elif [ "$status" -ne 0 ] && ! grep -qxF "$allowed_warning" <<<"$issues"; then
        echo "appstreamcli failed with status $status and named no issue"
    fi
}

check_metainfo() {
    local metainfo=$1 base=$2
    echo "appstreamcli validate --pedantic --no-net:"
    local report status=0
    report=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || status=$?
    echo "$report"
    local problems
    problems=$(appstream_problems "$report" "$status")
    [ -z "$problems" ] || fail "appstreamcli reports an error or a warning: $problems"

    grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
        || fail "the metainfo does not launch $id.desktop"
    grep -q '<project_license>MIT</project_license>' "$metainfo" \
        || fail "the metainfo does not give the MIT licence"
    # The project has no published home or bug tracker.
    ! grep -q '<url' "$metainfo" || fail "the metainfo names a URL: $(grep '<url' "$metainfo")"

    # Screenshots only under the base URL a packager set, each one a
    # picture of docs/.
    local shots
    shots=$(sed -n 's|.*<image>\([^<]*\)</image>.*|\1|p' "$metainfo")
    if [ -z "$base" ]; then
        [ -z "$shots" ] || fail "the metainfo has screenshots though no base URL is set: $shots"
        ! grep -q '<screenshot' "$metainfo" || fail "the metainfo has an empty screenshot list"
        return
    fi
    [ -n "$shots" ] || fail "the metainfo has no screenshots under $base"
    for shot in $shots; do
        [[ $shot == "${base%/}/"* ]] || fail "screenshot $shot is not under $base"
        [ -f "$source/docs/${shot#"${base%/}/"}" ] \
            || fail "screenshot docs/${shot#"${base%/}/"} does not exist"
    done
}

# The base URL of the screenshots a build was configured with.
screenshot_base() {
    sed -n 's/^LANE_SIGNAL_SCREENSHOT_URL:[A-Z]*=//p' "$1/CMakeCache.txt"
}

# The installed files under PREFIX: present, validated, the desktop files
# all named by the one application id.
check_installed_files() {
    local prefix=$1
    local entry=$prefix/share/applications/$id.desktop
    local icon=$prefix/share/icons/hicolor/scalable/apps/$id.svg
    local metainfo=$prefix/share/metainfo/$id.metainfo.xml
    local manual=$prefix/share/man/man1/lane-signal.1.gz
    local doc=$prefix/share/doc/lane-signal
    for f in "$entry" "$icon" "$metainfo" "$manual" "$doc/copyright" "$doc/changelog.gz"; do
        [ -f "$f" ] || fail "not installed: ${f#"$prefix"/}"
    done

    echo "desktop-file-validate:"
    local report
    report=$(desktop-file-validate "$entry") || fail "desktop-file-validate rejects the desktop entry: $report"
    echo "$report"
    ! grep -q ': \(error\|warning\): ' <<<"$report" \
        || fail "desktop-file-validate reports an error or a warning"
    check_metainfo "$metainfo" "$(screenshot_base "$build")"

    grep -qx "Icon=$id" "$entry" || fail "the desktop entry's icon is not $id"
    grep -qx "Exec=lane-signal" "$entry" || fail "the desktop entry does not start lane-signal"
    grep -q '<svg' "$icon" || fail "the icon is no SVG"

    check_manual "$manual" "$prefix/bin/lane-signal"
    grep -q '^License: Expat$' "$doc/copyright" || fail "the copyright file gives no MIT (Expat) licence"
    gzip -cd "$doc/changelog.gz" | head -n1 | grep -q '^lane-signal (' \
        || fail "changelog.gz is not the package's changelog"
}

# The manual page: groff finds nothing to warn of, it has the sections a
# reader looks for, and the line the program writes without a display is
# the one it tells of.
check_manual() {
    local manual=$1 binary=$2
    local warnings
    warnings=$(gzip -cd "$manual" | groff -man -ww -z 2>&1) || fail "groff fails on the manual page: $warnings"
    [ -z "$warnings" ] || fail "groff warns of the manual page: $warnings"
    local page
    page=$(gzip -cd "$manual" | MANWIDTH=200 man -l - 2>&1 | col -b) || fail "man cannot show the manual page"
    for section in NAME SYNOPSIS DESCRIPTION KEYS ENVIRONMENT "EXIT STATUS" FILES; do
        grep -qx "$section" <<<"$page" || fail "the manual page has no section $section"
    done
    local line
    line=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" 2>&1 >/dev/null) \
        && fail "the program started without a display"
    [[ $line == "lane-signal: "* ]] || fail "without a display the program wrote: $line"
    grep -qF "${line#lane-signal: }" <<<"$page" \
        || fail "the manual page does not tell of: $line"
    echo "manual page: $(grep -c . <<<"$page") lines"
}

# cpack's Debian package of the build, made in the scratch directory.
make_deb() {
    (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null)
    local debs=("$scratch"/out/*.deb)
    [ -f "${debs[0]}" ] || fail "cpack made no Debian package"
    deb=${debs[0]}
    echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
}

# The dependencies dpkg-shlibdeps derives from BINARY, as for a package's
# shlibs:Depends: run as in a package's build, on a copy in the package's
# directory beside a debian/control that names it.
shlibdeps() {
    local dir=$scratch/shlibdeps
    mkdir -p "$dir/debian/lane-signal/DEBIAN" "$dir/debian/lane-signal/usr/bin"
    printf 'Source: lane-signal\n\nPackage: lane-signal\nArchitecture: any\n' >"$dir/debian/control"
    cp "$1" "$dir/debian/lane-signal/usr/bin/"
    (cd "$dir" && dpkg-shlibdeps -O -edebian/lane-signal/usr/bin/"$(basename "$1")") \
        | sed -n 's/^shlibs:Depends=//p'
}

# A dependency list's entries, one a line, sorted, for comparing two lists.
entries() {
    sed 's/, */\n/g' <<<"$1" | sed 's/^ *//; s/ *$//' | LC_ALL=C sort -u
}

# The installed package that holds the shared library NAME of this
# architecture (the name dpkg knows it by, without the architecture).
package_of() {
    local multiarch
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    dpkg -S "*/$multiarch/$1" 2>/dev/null | sed 's/: .*//; s/, /\n/g' | sed 's/:.*//' \
        | LC_ALL=C sort -u | head -n1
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
    check_installed_files "$scratch/prefix"
    ;;
deb)
    make_deb
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    dpkg -x "$deb" "$scratch/unpacked"
    [ -x "$scratch/unpacked/usr/bin/lane-signal" ] || fail "the package has no usr/bin/lane-signal"
    # Exactly what dpkg-shlibdeps derives from the packaged program's shared
    # libraries, under whatever names the release gives their packages.
    expected=$(shlibdeps "$scratch/unpacked/usr/bin/lane-signal")
    echo "dpkg-shlibdeps: $expected"
    [ -n "$expected" ] || fail "dpkg-shlibdeps derived no dependencies"
    [ "$(entries "$depends")" = "$(entries "$expected")" ] \
        || fail "Depends is not what dpkg-shlibdeps derives: $depends"
    # And among them the packages that hold Qt Widgets and the C++ runtime.
    names=" $(sed 's/ *([^)]*)//g; s/,/ /g' <<<"$depends") "
    for lib in libQt6Widgets.so.6 libQt6Gui.so.6 libQt6Core.so.6 libstdc++.so.6 libc.so.6; do
        owner=$(package_of "$lib")
        [ -n "$owner" ] || fail "no installed package holds $lib"
        [[ $names == *" $owner "* ]] || fail "Depends lacks $owner, which holds $lib"
    done
    check_installed_files "$scratch/unpacked/usr"
    check_first_window "$scratch/unpacked/usr/bin/lane-signal"
    ;;
lintian)
    make_deb
    # Every tag is printed, the informational and pedantic ones included;
    # an error or a warning fails.
    status=0
    report=$(lintian --display-info --display-experimental --pedantic --show-overrides "$deb" 2>&1) || status=$?
    echo "lintian --display-info --display-experimental --pedantic --show-overrides:"
    echo "$report"
    [ "$status" -eq 0 ] || fail "lintian failed with status $status"
    # lintian names no cause for appstream-metadata-validation-failed: it
    # runs appstreamcli validate-tree over the package's files. The same run
    # here must find nothing but the allowed warning for lintian's to stay.
    failed='W: lane-signal: appstream-metadata-validation-failed Problems reported by "appstreamcli validate-tree".'
    if grep -qxF "$failed" <<<"$report"; then
        dpkg -x "$deb" "$scratch/tree"
        tree_status=0
        tree=$(appstreamcli validate-tree --no-net "$scratch/tree" 2>&1) || tree_status=$?
        echo "appstreamcli validate-tree --no-net, as lintian runs it:"
        echo "$tree"
        problems=$(appstream_problems "$tree" "$tree_status")
        [ -z "$problems" ] || fail "appstreamcli validate-tree reports: $problems"
        report=$(grep -vxF "$failed" <<<"$report")
    fi
    ! grep -q '^[EW]: ' <<<"$report" || fail "lintian reports an error or a warning"
    ;;
screenshots)
    base=https://pictures.example.org/lane-signal/
    cmake -S "$source" -B "$scratch/build" -DBUILD_TESTING=OFF \
        -DLANE_SIGNAL_SCREENSHOT_URL="$base" >/dev/null
    [ "$(screenshot_base "$scratch/build")" = "$base" ] || fail "the base URL did not reach the cache"
    check_metainfo "$scratch/build/desktop/$id.metainfo.xml" "$base"
    ;;
*)
    echo "usage: $0 install|deb|lintian|screenshots BUILD SOURCE APP_ID" >&2
    exit 2
    ;;
esac
