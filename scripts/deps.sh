#!/usr/bin/env bash
# Installs the Debian packages a task needs and the machine lacks: with
# apt-get when run as root, otherwise by printing the command to run.
#   scripts/deps.sh build|test|bench|package|roots
#   scripts/deps.sh list TASK   prints the packages instead
set -euo pipefail
cd "$(dirname "$0")/.."

# scdoc renders the manual page. The toolkit reads the X server's input
# events beside Qt (libxcb's headers, found through pkg-config; the libraries
# come with Qt's own X platform). dpkg-dev gives Debian's compiler flags
# (dpkg-buildflags), with which every optimised build is hardened. The
# program's own targets are configured without the tests (make run, make
# package), so that nothing below is needed to build it.
build=(cmake make g++ pkg-config qt6-base-dev scdoc libxcb1-dev libxcb-xinput-dev dpkg-dev)
# The tests send input through XTEST and the benchmark watches the screen
# through DAMAGE. In a desktop's Wayland session the tests click and look
# through the compositor: KWin's fake-input protocol and a wlroots-based
# compositor's virtual pointer and keyboard (Wayland clients, their code made
# by wayland-scanner, from Plasma's protocol files and the tests' own) and
# mutter's screen cast (a PipeWire stream).
headers=(libxcb-xtest0-dev libxcb-damage0-dev libwayland-dev plasma-wayland-protocols
         libpipewire-0.3-dev)
# The real-display tests run under each setup of tests/setups.txt, whose
# packages are its rows' (metacity, mutter and muffin are the larger ones:
# metacity pulls in a web engine through zenity, some 250 MB; all of them
# together take about a minute to install).
source tests/support/setups.sh
setups_read tests/setups.txt
setups=()
for row in "${setup_lines[@]}"; do
    setup_row "$row" || { echo "tests/setups.txt: not a row of its fields: $row" >&2; exit 1; }
    for p in ${setup[packages]}; do
        case " ${setups[*]} " in *" $p "*) ;; *) setups+=("$p") ;; esac
    done
done
test=("${headers[@]}" xvfb xauth xdotool x11-utils fonts-dejavu-core "${setups[@]}")
# make test runs the benchmark's short mode, which times the start-up with the
# accessibility bus (at-spi2-core) and counts instructions (valgrind).
test+=(at-spi2-core valgrind)
# The refusal of Wayland alone is tested with Qt's Wayland plugin there too.
test+=(qt6-wayland)
# The program through the client library screen readers use, and through
# the screen reader Debian ships with a speech server that speaks to no one.
test+=(python3-pyatspi orca speech-dispatcher)
# The package: CPack reads the program's shared libraries with dpkg-shlibdeps
# (dpkg-dev, above) and finds them with file.
package=(file)
# make test also checks the package: lintian, the desktop entry's and the
# metainfo's validators, man and groff for the manual page, and GLib's
# reading of the applications menu (through python3-gi) for a user's install.
checks=(desktop-file-utils appstream lintian man-db groff-base python3-gi gir1.2-glib-2.0)
# CI proves the quick start in fresh minimal roots (scripts/fresh-root.sh).
roots=(mmdebstrap)

list=
if [ "${1:-}" = list ]; then
    list=1
    shift
fi
want=("${build[@]}")
case "${1:-build}" in
build) ;;
test) want+=("${test[@]}" "${package[@]}" "${checks[@]}") ;;
bench) want+=("${test[@]}") ;;
package) want+=("${package[@]}") ;;
roots) want=("${roots[@]}") ;;
*) echo "usage: $0 build|test|bench|package|roots" >&2; exit 2 ;;
esac
if [ -n "$list" ]; then
    printf '%s\n' "${want[@]}"
    exit 0
fi

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them as root with: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
# apt's and dpkg's output go to a log, printed in full only if they fail.
mkdir -p build/logs
log=build/logs/apt.log
installed() { dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'; }
before=$(installed)
printf 'Installing %s Debian packages and what they need (%s) ... ' "${#missing[@]}" "${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
started=$(date +%s)
status=0
{
    apt-get update -q &&
        apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
} >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    echo "failed (status $status); apt-get's output, also kept in $log:" >&2
    cat "$log" >&2
    exit "$status"
fi
echo "done in $(($(date +%s) - started)) s: $(($(installed) - before)) packages installed" >&2
