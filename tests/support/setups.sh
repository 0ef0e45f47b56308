# The rows of tests/setups.txt for the scripts (sourced by bash): each
# field found by its name in the table's first line that is not a comment.
#   setups_read FILE     the header's names in setup_names, the rows' lines
#                        in setup_lines, in the table's order
#   setup_row LINE       the row's fields, trimmed, in setup[NAME]; false
#                        when it has not as many fields as the header names
#                        (setup_count has how many it has)

setups_read() {
    local line
    setup_names=()
    setup_lines=()
    while IFS= read -r line; do
        case "$line" in '#'* | '') continue ;; esac
        if [ ${#setup_names[@]} -eq 0 ]; then
            IFS="|" read -r -a setup_names <<<"$line"
            local i
            for i in "${!setup_names[@]}"; do setup_names[$i]=$(setups_trim "${setup_names[$i]}"); done
        else
            setup_lines+=("$line")
        fi
    done <"$1"
}

setups_trim() {
    local value=$1
    value=${value#"${value%%[![:space:]]*}"}
    printf '%s' "${value%"${value##*[![:space:]]}"}"
}

setup_row() {
    local fields i
    IFS="|" read -r -a fields <<<"$1|" # the sentinel keeps an empty last field
    setup_count=${#fields[@]}
    unset setup
    declare -gA setup=()
    [ "$setup_count" -eq ${#setup_names[@]} ] || return 1
    for i in "${!setup_names[@]}"; do setup[${setup_names[$i]}]=$(setups_trim "${fields[$i]}"); done
}
