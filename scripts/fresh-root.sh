#!/usr/bin/env bash
# Proves the quick start on a fresh machine: makes a minimal root of a Debian
# release (only git, ca-certificates and make added), clones this project's
# HEAD into it and runs the README's command there, as root, with no DISPLAY
# and the C locale.
#   scripts/fresh-root.sh RELEASE [COMMAND]   (COMMAND: "make test" unless given)
# The command runs in a mount and PID namespace of its own: its mounts go
# with the namespace, and every process it started ends with it, whatever
# happens. The root is removed afterwards unless LANE_KEEP_ROOT=1.
set -euo pipefail

release=${1:?usage: $0 RELEASE [COMMAND]}
command=${2:-make test}
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: must run as root (mmdebstrap, chroot and mounts)" >&2
    exit 2
fi
for tool in mmdebstrap unshare; do
    if ! command -v "$tool" >/dev/null; then
        echo "$0: $tool is missing: apt-get install -y mmdebstrap util-linux" >&2
        exit 2
    fi
done

# The archive apt already uses: the first Debian URI of the machine's sources.
mirror=$(grep -rhoE '^(URIs:|deb) *(\[[^]]*\] *)?https?://[^ ]*/debian/?( |$)' \
             /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
         grep -oE 'https?://[^ ]*' | head -n1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/lane-signal-root.XXXXXX")
root=$work/root
runner=
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
        # The namespace's first process; killing it ends every process in it.
        kill -KILL "$runner" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
    fi
    if [ "${LANE_KEEP_ROOT:-0}" = 1 ]; then
        echo "fresh-root: kept $root" >&2
    else
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started=$(date +%s)
echo "fresh-root: making a minimal $release root from $mirror" >&2
mmdebstrap --quiet --variant=minbase --include=git,ca-certificates,make \
    "$release" "$root" "$mirror" >&2
made=$(date +%s)

git clone --quiet --no-local "$here" "$root/usr/src/lane-signal"
git -C "$root/usr/src/lane-signal" log -1 --format='fresh-root: testing %h %s' >&2

# Inside the namespaces: a private /proc, /sys, /dev, /dev/shm and /tmp, then
# the command in the chroot with a clean environment, as a new user's shell.
setpriv --pdeathsig KILL -- unshare --mount --pid --fork --kill-child -- bash -euc '
    root=$1; shift
    mount --make-rprivate /
    mount -t proc proc "$root/proc"
    mount -t sysfs sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C LC_ALL=C TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /usr/src/lane-signal && $1"
' fresh-root "$root" "$command" &
runner=$!
set +e
wait "$runner"
status=$?
set -e
runner=
finished=$(date +%s)
echo "fresh-root: $release: root made in $((made - started)) s; \"$command\" took $((finished - made)) s and ended with status $status" >&2
exit "$status"
