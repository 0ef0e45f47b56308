#!/usr/bin/env bash
# Every setup of tests/setups.txt is whole and is found everywhere a setup
# must be: its tests in ctest, its packages in scripts/deps.sh, its line in
# the table of setups of docs/desktops.md; and every setup a test names has
# a row.
#   tests/setups_check.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
table=$src/tests/setups.txt
failures=0
fail() { echo "setups_check: $*" >&2; failures=$((failures + 1)); }

tests=$(cd "$build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
packages=" $("$src/scripts/deps.sh" list test | tr '\n' ' ') "
first_x11=
first_wayland=
names=" "
source "$src/tests/support/setups.sh"
setups_read "$table"
for field in name kind run session packages replace known input; do
    case " ${setup_names[*]} " in *" $field "*) ;; *) fail "the table's first line names no field $field" ;; esac
done
[ "$failures" -eq 0 ] || exit 1
for row in "${setup_lines[@]}"; do
    case "$row" in *';'*) fail "a ';', which CMake cannot read: $row" ;; esac
    # CMake reads a bracket as a list's grouping: only whole pairs within a
    # field, so that none spans the fields' separators.
    IFS="|" read -r -a raw <<<"$row|"
    for field in "${raw[@]}"; do
        unpaired=$(sed 's/\[[^][]*\]//g' <<<"$field" | tr -cd '][')
        if [ -n "$unpaired" ]; then
            fail "brackets not in pairs within a field, which CMake cannot read: $field"
        fi
    done
    if ! setup_row "$row"; then
        fail "$setup_count fields where the table's first line names ${#setup_names[@]}: $row"
        continue
    fi
    name=${setup[name]} kind=${setup[kind]} run=${setup[run]} session=${setup[session]}
    wanted=${setup[packages]} replace=${setup[replace]} known=${setup[known]} input=${setup[input]}
    case "$names" in *" $name "*) fail "$name: two rows" ;; esac
    names="$names$name "
    [ -n "$known" ] || fail "$name: says nothing of what it is known to do"
    if [ -n "$run" ] && [ -z "$wanted" ]; then fail "$name: runs ${run%% *} from no package"; fi
    for word in $session; do
        case "$word" in bus | pipewire | unprivileged) ;; *) fail "$name: session '$word' is none of bus, pipewire and unprivileged" ;; esac
    done
    case "$input" in '' | mutter | kwin | sway) ;; *) fail "$name: input '$input' is none of mutter, kwin and sway" ;; esac
    for p in $wanted; do
        case "$packages" in *" $p "*) ;; *) fail "$name: scripts/deps.sh test does not install $p" ;; esac
    done
    case_name=${name//-/_}
    case "$kind" in
    x11)
        expected=("tst_desktop_loaded_$case_name")
        if [ -z "$first_x11" ]; then
            first_x11=$name
            expected+=(tst_desktop)
            [ -n "$replace" ] && expected+=(tst_hostile)
        else
            expected+=("tst_desktop_$case_name")
            [ -n "$replace" ] && expected+=("tst_hostile_$case_name")
        fi
        ;;
    xwayland)
        expected=("tst_desktop_$case_name" "tst_desktop_loaded_$case_name")
        ;;
    wayland)
        if [ -z "$first_wayland" ]; then first_wayland=$name; expected=(tst_wayland); else expected=("tst_wayland_$case_name"); fi
        ;;
    *)
        fail "$name: kind '$kind' is none of x11, wayland and xwayland"
        expected=()
        ;;
    esac
    for t in "${expected[@]}"; do
        grep -qx "$t" <<<"$tests" || fail "$name: no test $t in ctest"
    done
    grep -q "^| \`$name\` " "$src/docs/desktops.md" || fail "$name: no line | \`$name\` in the table of setups of docs/desktops.md"
done

# A setup named in a test's code must be a row.
for named in $(grep -oh 'XSession[^(]*(QStringLiteral("[^"]*")' "$src"/tests/*.cpp | sed 's/.*("\(.*\)")/\1/' | sort -u); do
    case "$names" in *" $named "*) ;; *) fail "a test runs $named, which has no row" ;; esac
done
[ "$failures" -eq 0 ] && echo "setups_check: every setup of$names is whole"
exit $((failures > 0))
