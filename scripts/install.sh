#!/usr/bin/env bash
# make install and make uninstall: the program, its desktop entry, icon,
# metainfo, manual page, licence and changelog under a prefix, and their
# removal. What an install wrote is listed in build/install_manifest.txt.
#   scripts/install.sh install PREFIX [DESTDIR]
#   scripts/install.sh uninstall
#   LANE_BUILD_DIR    the build to install (build unless set)
#   LANE_INSTALL_RECORD   where the installs' files are listed for uninstall
#                     (BUILD/installed-files.txt unless set)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LANE_BUILD_DIR:-build}
# cmake --install lists what it wrote in BUILD/install_manifest.txt, for any
# install (the tests' into folders of their own too): each install here adds
# its list to a record of its own, which uninstall follows.
manifest=$build/install_manifest.txt
record=${LANE_INSTALL_RECORD:-$build/installed-files.txt}

# The nearest folder of PATH that exists: where an install would write.
existing() {
    local path=$1
    while [ ! -e "$path" ]; do path=$(dirname "$path"); done
    echo "$path"
}

case "${1:-}" in
install)
    prefix=${2:?usage: $0 install PREFIX [DESTDIR]}
    destdir=${3:-}
    case "$prefix" in
    /*) ;;
    *) echo "make install: PREFIX must be a full path, not \"$prefix\"" >&2; exit 2 ;;
    esac
    target=$destdir$prefix
    if [ ! -w "$(existing "$target")" ]; then
        echo "make install: $target is not yours to write: install as root, or under a folder of your own, as in" >&2
        echo "    make install PREFIX=\$HOME/.local" >&2
        exit 1
    fi
    DESTDIR=$destdir scripts/step.sh install "Installing under $target (cmake --install)" \
        cmake --install "$build" --prefix "$prefix"
    # cmake lists the files without DESTDIR: the record has them where
    # they are.
    touch "$record"
    DESTDIR=$destdir awk '{ print ENVIRON["DESTDIR"] $0 }' "$manifest" | sort -u -o "$record" "$record" -
    echo "Installed $(grep -c . "$manifest") files; make uninstall removes them"
    case "$prefix" in
    /usr | /usr/local) ;;
    *)
        case ":$PATH:" in
        *":$prefix/bin:"*) ;;
        *) echo "$prefix/bin is not on your PATH: the menu entry starts the program by its full path, a shell needs $prefix/bin/lane-signal" ;;
        esac
        ;;
    esac
    ;;
uninstall)
    if [ ! -f "$record" ]; then
        echo "make uninstall: no $record, the list of what make install wrote: nothing to remove" >&2
        exit 1
    fi
    removed=0
    while IFS= read -r file; do
        [ -n "$file" ] || continue
        if [ -e "$file" ] || [ -L "$file" ]; then
            if ! rm -f -- "$file" 2>/dev/null; then
                echo "make uninstall: cannot remove $file: uninstall as the user who installed it (root for /usr/local)" >&2
                exit 1
            fi
            removed=$((removed + 1))
        fi
        # The program's own folder (its licence and changelog), once empty.
        folder=$(dirname "$file")
        [ "$(basename "$folder")" = lane-signal ] && rmdir --ignore-fail-on-non-empty -- "$folder" 2>/dev/null || true
    done <"$record"
    rm -f "$record"
    echo "Removed $removed files that make install had written"
    ;;
*)
    echo "usage: $0 install PREFIX [DESTDIR] | uninstall" >&2
    exit 2
    ;;
esac
