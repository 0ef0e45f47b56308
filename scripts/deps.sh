#!/usr/bin/env bash
# Installs the Debian packages a task needs and the machine lacks: with
# apt-get when run as root, otherwise by printing the command to run.
#   scripts/deps.sh build|test|bench|package
#   scripts/deps.sh list TASK   prints the packages instead
set -euo pipefail
cd "$(dirname "$0")/.."

# scdoc renders the manual page. The toolkit reads the X server's input
# events beside Qt (libxcb's headers; the libraries come with Qt's own X
# platform).
build=(cmake make g++ qt6-base-dev scdoc libxcb1-dev libxcb-xinput-dev)
# The real-display tests run under each setup of tests/setups.txt, whose
# packages are its rows' (metacity, mutter and muffin are the larger ones:
# metacity pulls in a web engine through zenity, some 250 MB; all of them
# together take about a minute to install).
mapfile -t setups < <(awk -F'|' '!/^[[:space:]]*(#|$)/ { print $7 }' tests/setups.txt | tr ' ' '\n' | awk 'NF && !seen[$0]++')
test=(xvfb xauth xdotool x11-utils libxcb1-dev libxcb-xtest0-dev
      fonts-dejavu-core "${setups[@]}")
# The start-up is timed through DAMAGE, with and without a session bus and
# the accessibility bus (at-spi2-core).
bench=(valgrind libxcb-damage0-dev at-spi2-core)
# lintian checks the package; man and groff the manual page.
package=(dpkg-dev file desktop-file-utils appstream lintian man-db groff-base)

list=
if [ "${1:-}" = list ]; then
    list=1
    shift
fi
want=("${build[@]}")
case "${1:-build}" in
build) ;;
test) want+=("${test[@]}") ;;
bench) want+=("${test[@]}" "${bench[@]}") ;;
package) want+=("${test[@]}" "${package[@]}") ;;
*) echo "usage: $0 build|test|bench|package" >&2; exit 2 ;;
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
    echo "install them with: sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >&2
apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
