#!/usr/bin/env bash
# Loads the generated bash completion in a non-interactive bash and checks what a few prefixes
# complete to. Usage: bash_completion_test.sh COMPLETION-SCRIPT
set -u
source "$1"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/work folder" "$scratch/workshop"
touch "$scratch/worklist.txt"

failures=0
# expect "EXPECTED WORDS" WORD... : the completions of the last word, sorted, space-joined.
expect() {
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _pallisto_cli
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ' -)
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$*' completed to '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    fi
}

expect "restore review runs" pallisto-cli r
expect "--help --version" pallisto-cli --
expect "--search --sort" pallisto-cli review --s
expect "destination name plan size" pallisto-cli review --sort ""
expect "duplicate" pallisto-cli review --rule d
expect "--help --json --limit --out" pallisto-cli runs --
expect "--json" pallisto-cli status --j
expect "--to" pallisto-cli move a --t
expect "" pallisto-cli runs --limit ""
# Folders for DIR, files and folders for FILE and for positional arguments; "--out=" too.
expect "$scratch/work folder $scratch/workshop" pallisto-cli review --out "$scratch/wor"
expect "$scratch/work folder $scratch/workshop" pallisto-cli review --out = "$scratch/wor"
expect "$scratch/work folder $scratch/worklist.txt $scratch/workshop" pallisto-cli keep "$scratch/wor"
expect "$scratch/work folder $scratch/worklist.txt $scratch/workshop" pallisto-cli verify --log "$scratch/wor"
expect "keep" pallisto-cli help ke

[[ $failures -eq 0 ]] && echo "bash completion: all prefixes complete as expected"
exit $((failures > 0))
