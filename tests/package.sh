#!/usr/bin/env bash
# What a packager and a desktop see of the program, checked on the real
# artefacts of a finished build:
#   package.sh install BUILD SOURCE APP_ID   cmake --install into a scratch
#       prefix: the desktop entry, icon and metainfo pass the validators, the
#       manual page groff, and the licence and changelog are there
#   package.sh deb BUILD SOURCE APP_ID       cpack's Debian package, unpacked
#       into a scratch root with dpkg -x, versioned for the release it was
#       built on, depends on what dpkg-shlibdeps derives, starts and shows
#       its first window
#   package.sh lintian BUILD SOURCE APP_ID   Debian's checker finds no tag
#       in cpack's package, pedantic ones included, but those the package's
#       own overrides cover
#   package.sh user BUILD SOURCE APP_ID   make install under a user's
#       ~/.local: where the desktop's menu finds it, and make uninstall
#       removes it; a prefix the user may not write is refused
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

# Whatever the validators print fails, but what carries a written override
# (docs/packaging.md says why each one is there):
# - AppStream 1.0 asks every desktop application for a home page, with a
#   warning, and the project has none to name: appstreamcli's own override
#   makes it pedantic, and lintian's, shipped in the package
#   (desktop/lane-signal.lintian-overrides), covers the validation lintian
#   runs without it. AppStream 0.16 knows no such tag and takes no override
#   of it.
# - AppStream 0.16 does not know the <developer> block that 1.0 asks for in
#   place of the <developer_name> it deprecates: a note.
# - desktop-file-validate would extend the category Simulation with Game,
#   which the program is not: a hint. It has no override of its own.
appstream_overrides=()
if appstreamcli --version | grep -qE 'version: (0\.|$)'; then
    appstream_allowed="^I: $id:[0-9]+: unknown-tag developer$"
else
    appstream_overrides=(--override=url-homepage-missing=pedantic)
    appstream_allowed="^P: $id:~: url-homepage-missing$"
fi
tree_allowed="^W: $id:~: url-homepage-missing$"
desktop_allowed=': hint: value item "Simulation" in key "Categories" in group "Desktop Entry" can be extended with another category among the following categories: Game$'

# What appstreamcli reports beyond what ALLOWED matches; an empty result is
# a pass. A failed run that names no issue at all is reported as such.
appstream_problems() {
    local report=$1 status=$2 allowed=$3
    local issues problems
    issues=$(sed 's/^[[:space:]]*//' <<<"$report" | grep '^[A-Z]: ' || true)  # validate-tree indents them
    problems=$(grep -vE "$allowed" <<<"$issues" || true)
    if [ -n "$problems" ]; then
        echo "$problems"
    elif [ "$status" -ne 0 ] && [ -z "$issues" ]; then
        echo "appstreamcli failed with status $status and named no issue"
    fi
}

check_metainfo() {
    local metainfo=$1 base=$2
    echo "appstreamcli validate --pedantic --no-net ${appstream_overrides[*]}:"
    local report status=0
    report=$(appstreamcli validate --pedantic --no-net "${appstream_overrides[@]}" "$metainfo" 2>&1) || status=$?
    echo "$report"
    [ "$status" -eq 0 ] || fail "appstreamcli validate fails with status $status"
    local problems
    problems=$(appstream_problems "$report" "$status" "$appstream_allowed")
    [ -z "$problems" ] || fail "appstreamcli reports what no override covers: $problems"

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
# all named by the one application id, the desktop entry starting EXEC.
check_installed_files() {
    local prefix=$1 exec=$2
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
    local unexplained
    unexplained=$(grep -vE "$desktop_allowed" <<<"$report" || true)
    [ -z "$unexplained" ] || fail "desktop-file-validate reports what no override covers: $unexplained"
    check_metainfo "$metainfo" "$(screenshot_base "$build")"

    grep -qx "Icon=$id" "$entry" || fail "the desktop entry's icon is not $id"
    grep -qxF "Exec=$exec" "$entry" || fail "the desktop entry does not start $exec: $(grep '^Exec=' "$entry")"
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
    Xvfb -displayfd 5 -nolisten tcp -noreset -screen 0 1280x1024x24 5>"$scratch/display" \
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
    # Not on the usual PATH: the desktop entry names the program in full.
    check_installed_files "$scratch/prefix" "$scratch/prefix/bin/lane-signal"
    ;;
deb)
    make_deb
    # Built for this release, and saying so: PROJECT~debNu1, below the plain
    # version and below the same version built for the next release.
    version=$(dpkg-deb -f "$deb" Version)
    project=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    release=$(. /etc/os-release && echo "${VERSION_ID:-}")
    echo "Version: $version, on Debian ${release:-of no release number}"
    if [[ $release =~ ^[0-9]+$ ]]; then
        [ "$version" = "$project~deb${release}u1" ] || fail "the version is $version, not $project~deb${release}u1"
        dpkg --compare-versions "$version" lt "$project" || fail "$version does not sort below $project"
        dpkg --compare-versions "$version" lt "$project~deb$((release + 1))u1" \
            || fail "$version does not sort below the next release's $project~deb$((release + 1))u1"
    else
        [ "$version" = "$project" ] || fail "the version is $version, not $project"
    fi
    [ "$(basename "$deb")" = "lane-signal_${version}_$(dpkg --print-architecture).deb" ] \
        || fail "the file name $(basename "$deb") does not carry the version $version"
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
    check_installed_files "$scratch/unpacked/usr" lane-signal
    check_first_window "$scratch/unpacked/usr/bin/lane-signal"
    ;;
lintian)
    make_deb
    # Every tag is printed, the informational, pedantic and experimental
    # ones included, and any one fails but those the package's own
    # overrides cover, which lintian shows as overridden (O:) after their
    # reasons (N:). (lintian's notice that it runs as root is no tag.)
    status=0
    report=$(lintian --display-info --display-experimental --pedantic --show-overrides "$deb" 2>&1) || status=$?
    echo "lintian --display-info --display-experimental --pedantic --show-overrides:"
    echo "$report"
    [ "$status" -eq 0 ] || fail "lintian failed with status $status"
    tags=$(grep -E '^[A-Z]: ' <<<"$report" | grep -vE '^[NO]: ' || true)
    [ -z "$tags" ] || fail "lintian reports what no override covers: $tags"
    # lintian names no cause for appstream-metadata-validation-failed: it
    # runs appstreamcli validate-tree over the package's files. Where the
    # package overrides it, the same run here must find nothing but the
    # home page's warning.
    if grep -q '^O: lane-signal: appstream-metadata-validation-failed' <<<"$report"; then
        dpkg -x "$deb" "$scratch/tree"
        tree_status=0
        tree=$(appstreamcli validate-tree --no-net "$scratch/tree" 2>&1) || tree_status=$?
        echo "appstreamcli validate-tree --no-net, as lintian runs it:"
        echo "$tree"
        problems=$(appstream_problems "$tree" "$tree_status" "$tree_allowed")
        [ -z "$problems" ] || fail "appstreamcli validate-tree reports: $problems"
    fi
    ;;
user)
    # make install PREFIX=$HOME/.local, as a user does it: the desktop
    # entry, the icon and the metainfo land in the XDG places under
    # ~/.local/share, and GLib, which desktops' menus read them with, lists
    # the program though the session's PATH lacks ~/.local/bin; make
    # uninstall takes all of it away again.
    home=$scratch/home
    mkdir -p "$home"
    data=$home/.local/share
    export LANE_BUILD_DIR=$build LANE_INSTALL_RECORD=$scratch/installed
    HOME=$home "$source/scripts/install.sh" install "$home/.local" || fail "make install PREFIX=$home/.local failed"
    placed=(applications/$id.desktop icons/hicolor/scalable/apps/$id.svg metainfo/$id.metainfo.xml
            man/man1/lane-signal.1.gz doc/lane-signal/copyright)
    for f in "${placed[@]}"; do
        [ -f "$data/$f" ] || fail "not installed: ~/.local/share/$f"
    done
    [ -x "$home/.local/bin/lane-signal" ] || fail "not installed: ~/.local/bin/lane-signal"
    menu() {
        env -i HOME="$home" PATH=/usr/bin:/bin XDG_DATA_DIRS=/usr/share /usr/bin/python3 - "$id.desktop" <<'EOF'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
try:
    app = Gio.DesktopAppInfo.new(sys.argv[1])
except TypeError:  # GLib's NULL: no such entry, or its program not found
    app = None
if app is None:
    print("not found")
else:
    listed = any(a.get_id() == sys.argv[1] for a in Gio.AppInfo.get_all() if a.should_show())
    print(app.get_filename(), app.get_commandline(), app.get_string("Icon"),
          "listed" if listed else "not listed")
EOF
    }
    seen=$(menu) || fail "GLib could not read the menu: $seen"
    echo "GLib: $seen"
    [ "$seen" = "$data/applications/$id.desktop $home/.local/bin/lane-signal $id listed" ] \
        || fail "GLib's menu does not list the user's install as its own: $seen"

    HOME=$home "$source/scripts/install.sh" uninstall || fail "make uninstall failed"
    left=$(find "$home" -mindepth 1 -type f)
    [ -z "$left" ] || fail "make uninstall left: $left"
    [ ! -e "$data/doc/lane-signal" ] || fail "make uninstall left ~/.local/share/doc/lane-signal"
    seen=$(menu)
    [ "$seen" = "not found" ] || fail "after make uninstall GLib still finds: $seen"

    # A staged install (DESTDIR, as a packager's): the files under the
    # stage, the entry naming the program as on the usual PATH, and
    # uninstall removing them there and nothing under the real prefix.
    stage=$scratch/stage
    LANE_INSTALL_RECORD=$scratch/staged "$source/scripts/install.sh" install /usr "$stage" \
        || fail "make install DESTDIR=$stage PREFIX=/usr failed"
    grep -qx "Exec=lane-signal" "$stage/usr/share/applications/$id.desktop" \
        || fail "the staged entry does not start lane-signal by name: $(grep '^Exec=' "$stage/usr/share/applications/$id.desktop")"
    outside=$(grep -v "^$stage/" "$scratch/staged" || true)
    [ -z "$outside" ] || fail "the staged install's record names files outside the stage: $outside"
    LANE_INSTALL_RECORD=$scratch/staged "$source/scripts/install.sh" uninstall || fail "make uninstall of the staged install failed"
    left=$(find "$stage" -type f)
    [ -z "$left" ] || fail "make uninstall left in the stage: $left"

    # A prefix the user may not write to: one line that says what to do,
    # and nothing written.
    forbidden=$scratch/forbidden
    mkdir -m 755 "$forbidden"
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    else
        chmod 555 "$forbidden"
    fi
    status=0
    said=$(HOME=$home "${as_user[@]}" "$source/scripts/install.sh" install "$forbidden/usr" 2>&1) || status=$?
    echo "make install into $forbidden/usr: $said"
    [ "$status" -eq 1 ] || fail "an install where the user may not write ended with status $status"
    grep -q 'make install PREFIX=\$HOME/.local' <<<"$said" || fail "the refusal names no PREFIX of the user's: $said"
    [ -z "$(ls -A "$forbidden")" ] || fail "the refused install wrote: $(ls -A "$forbidden")"
    ;;
screenshots)
    base=https://pictures.example.org/lane-signal/
    cmake -S "$source" -B "$scratch/build" -DBUILD_TESTING=OFF \
        -DLANE_SIGNAL_SCREENSHOT_URL="$base" >/dev/null
    [ "$(screenshot_base "$scratch/build")" = "$base" ] || fail "the base URL did not reach the cache"
    check_metainfo "$scratch/build/desktop/$id.metainfo.xml" "$base"
    ;;
*)
    echo "usage: $0 install|deb|lintian|user|screenshots BUILD SOURCE APP_ID" >&2
    exit 2
    ;;
esac
