#!/usr/bin/env bash
# The bash completion as a user's shell has it: bash-completion loaded, the
# completions laid out as the install lays them (one script and a link per
# program), each loaded the first time its program is completed, with the
# built programs on PATH. Completes lines in a folder of index files, journals,
# a folder and other files, and compares what is offered with what should be.
#
# usage: completion_test.sh COMPLETIONS_DIR PROGRAM_DIR PROGRAM...
# COMPLETIONS_DIR holds completions/NAME for each PROGRAM. Exits with 0 when
# every line offers what it should, 1 when not, 77 when bash-completion is not
# installed.
set -u
readonly BASH_COMPLETION=/usr/share/bash-completion/bash_completion
if [[ ! -r $BASH_COMPLETION ]]; then
    echo "bash-completion is not installed (.ci/run installs it): skipped"
    exit 77
fi
if (($# < 3)); then
    sed -n 's/^# usage: /usage: /p' "$0"
    exit 2
fi
BASH_COMPLETION_USER_DIR=$(cd "$1" && pwd) || exit 2
export BASH_COMPLETION_USER_DIR
PATH=$(cd "$2" && pwd):$PATH || exit 2
shift 2
programs=("$@")
# shellcheck source=/dev/null
source "$BASH_COMPLETION"

work=$(mktemp -d)
fake=$(mktemp -d)
trap 'rm -rf "$work" "$fake"' EXIT
cd "$work" || exit 1
touch a.idx a.idx-diario b.idx notas.txt ./-x
mkdir carpeta carpeta-diario

# offered LINE: what completing at the end of LINE offers, sorted and
# blank-separated. The words are LINE's, split at blanks, with an empty last
# word when LINE ends in a blank.
offered() {
    local line=$1
    local -a COMP_WORDS
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    local COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    local command=${COMP_WORDS[0]}
    complete -p "$command" &>/dev/null || _completion_loader "$command"
    local registered function
    registered=$(complete -p "$command" 2>/dev/null)
    function=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$registered")
    if [[ $function != _patentes_complete ]]; then
        echo "(no completion: ${registered:-none})"
        return
    fi
    COMPREPLY=()
    "$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}

checked=0
failures=0
# expect LINE OFFERED...: completing LINE offers exactly OFFERED.
expect() {
    local line=$1
    shift
    local got
    ((checked++))
    got=$(offered "$line")
    if [[ $got != "$*" ]]; then
        echo "\"$line<TAB>\" offers \"$got\", not \"$*\""
        ((failures++))
    fi
}

# Each program has its completion, loaded by its own name.
for program in "${programs[@]}"; do
    ((checked++))
    [[ $(offered "$program -") == *--help* ]] || {
        echo "$program: no completion of its options: $(offered "$program -")"
        ((failures++))
    }
done

# The operand: index files and folders, not the journals beside them.
expect "patentes-verificar " -x a.idx b.idx carpeta carpeta-diario notas.txt
expect "patentes-buscar a" a.idx
expect "patentes-dibujar --dot " -x a.idx b.idx carpeta carpeta-diario notas.txt
# One operand: then nothing, and keys are not completed.
expect "patentes-verificar a.idx "
expect "patentes-buscar a.idx A"
# The program takes no operand.
expect "patentes "
# Options, from a word that begins with -, and not after --.
expect "patentes -" --help --semilla --version -h
# An option's argument is not completed, nor taken for an operand.
expect "patentes --semilla "
expect "patentes --semilla=1"
expect "patentes --semilla 7 -" --help --version -h
expect "patentes --semilla=7 -" --help --version -h
expect "patentes-verificar -" -- --help --json --version -h
expect "patentes-estadisticas a.idx --" -- --help --json --version
expect "patentes-verificar -- -" -x
# An option given, under either of its names, is not offered again; nor is
# the other alternative of a choice made.
expect "patentes-volcar --help -" -- --version
expect "patentes-volcar -h -" -- --version
expect "patentes-dibujar a.idx --dot --" -- --camino --help --version
expect "patentes-dibujar --franjas a.idx --" -- --camino --help --version
# A redirection completes to any file.
expect "patentes-cargar a.idx < a" a.idx a.idx-diario

# A program of the test's own, with an option that takes an argument before
# its operand, to read --help as the completion does.
printf '%s\n' '#!/bin/sh' "cat <<'END'" 'uso: prueba [--limite N] ARCHIVO' \
    '  --limite N  a lo sumo N' '  -h, --help  muestra esta ayuda y termina' END >"$fake/prueba"
chmod +x "$fake/prueba"
PATH=$fake:$PATH
__load_completion patentes && complete -F _patentes_complete prueba
expect "prueba --limite 5 a" a.idx
expect "prueba --limite=5 a" a.idx
expect "prueba --limite "
expect "prueba a.idx --limite 5 "
expect "prueba --limite 5 -" --help -h

echo "$checked completions checked, $failures wrong"
((failures == 0))
