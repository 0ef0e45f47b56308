#!/usr/bin/env bash
# Runs COMMAND and proves it installed the Debian packages of TASK
# (scripts/deps.sh) and what apt installs for them, and nothing else: on a
# fresh root, that make run installs no package of the tests', say.
#   scripts/installs-only.sh TASK COMMAND [ARGUMENT...]   (as root)
set -uo pipefail
cd "$(dirname "$0")/.."
task=${1:?usage: $0 TASK COMMAND [ARGUMENT...]}
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | sed -n 's/^ii  *//p' | sort; }

installed >"$work/before"
apt-get update -qq || exit 1
# --no-install-recommends, as scripts/deps.sh installs.
mapfile -t wanted < <(scripts/deps.sh list "$task")
apt-get install -s --no-install-recommends "${wanted[@]}" | sed -n 's/^Inst \([^ :]*\).*/\1/p' | sort >"$work/expected"
started=$(date +%s)
"$@"
status=$?
took=$(($(date +%s) - started))
installed | comm -13 "$work/before" - >"$work/new"
echo "installs-only: \"$*\" ended with status $status in $took s; it installed $(grep -c . "$work/new") packages, $task's and what they need being $(grep -c . "$work/expected")"
if ! cmp -s "$work/new" "$work/expected"; then
    echo "installs-only: \"$*\" installed other packages than $task's and what they need (< missing, > more):"
    diff "$work/expected" "$work/new"
    exit 1
fi
exit "$status"
