# Loads the generated fish completion and checks what a few prefixes complete to (the words
# only, without their descriptions). Usage: fish fish_completion_test.fish COMPLETION-SCRIPT
source $argv[1]
set failures 0
function expect
    set -l expected $argv[1]
    set -l got (complete -C "$argv[2]" | string replace -r '\t.*' '' | sort | string join ' ')
    if test "$got" != "$expected"
        echo "FAIL: '$argv[2]' completed to '$got', expected '$expected'" >&2
        set failures (math $failures + 1)
    end
end
expect 'restore review runs' 'pallisto-cli r'
expect 'destination name plan size' 'pallisto-cli review --sort '
expect 'duplicate' 'pallisto-cli review --rule d'
expect '--json' 'pallisto-cli status --j'
expect '--to' 'pallisto-cli move a --t'
test $failures -eq 0; and echo "fish completion: all prefixes complete as expected"
exit $failures
