#!/usr/bin/env bash
# One step of a make target, shown as one line: what it does, then how it
# ended. Its output goes to build/logs/NAME.log, and is printed in full only
# when it fails.
#   scripts/step.sh NAME "what it does" COMMAND [ARGUMENT...]
#   LANE_BUILD_DIR   the build whose logs/ keeps the output (build unless set)
set -uo pipefail
cd "$(dirname "$0")/.."
name=$1 what=$2
shift 2
logs=${LANE_BUILD_DIR:-build}/logs
mkdir -p "$logs"
log=$logs/$name.log
printf '%s ... ' "$what"
started=$(date +%s)
"$@" >"$log" 2>&1
status=$?
if [ "$status" -eq 0 ]; then
    echo "done in $(($(date +%s) - started)) s"
    exit 0
fi
echo "failed (status $status); its output, also kept in $log:"
cat "$log"
exit "$status"
