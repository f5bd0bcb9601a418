# bash completion for the programs of patentes: @PROGRAMS@.
#
# Installed as share/bash-completion/completions/patentes, with a link to it
# by each other program's name, where bash-completion looks when a command is
# first completed. What a program takes is read from its own --help, so that
# the completion follows the program it completes:
# - its options, each line of "  -h, --help  ..." one option under its
#   names, and the alternatives of its usage line ("[--dot | --franjas]")
#   one choice; an option already given, or one whose choice is made, is not
#   offered again; an option whose name is followed by its argument's
#   ("  --semilla N  ...") takes the next word, which is not completed;
# - its operand, when the usage line names ARCHIVO: index files, that is files
#   and folders less the journals (NAME-diario) that lie beside the indexes.
# Options complete only from a word that begins with -, and not after --.

_patentes_complete()
{
    local cur prev words cword split
    _init_completion -s || return

    local program=$1
    __expand_tilde_by_ref program
    local help
    help=$("$program" --help 2>/dev/null) || return

    # Each choice, its names blank-separated: a line of options, or the
    # alternatives of a bracket of the usage line; and the options that take
    # an argument.
    local -a choices=() names=() valued=()
    local line usage="" rest option
    while IFS= read -r line; do
        case $line in
            "uso: "*) usage+=" ${line#uso: }" ;;
            "  -"*)
                line=${line#  }
                line=${line%%  *}
                names=()
                while IFS= read -r option; do
                    names+=("${option%% *}")
                    [[ $option == *" "* ]] && valued+=("${option%% *}")
                done <<<"${line//, /$'\n'}"
                choices+=("${names[*]}")
                ;;
        esac
    done <<<"$help"
    rest=$usage
    while [[ $rest =~ \[([^][]*\|[^][]*)\] ]]; do
        names=()
        for option in ${BASH_REMATCH[1]//|/ }; do
            [[ $option == -* ]] && names+=("$option")
        done
        choices+=("${names[*]}")
        rest=${rest#*"${BASH_REMATCH[0]}"}
    done

    # The options given (by name, without an "=ARGUMENT"), skipping the
    # arguments of those that take one, and the operands.
    local -a given=()
    local i word ended="" operands=0
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == -?* ]]; then
            given+=("${word%%=*}")
            [[ $word != *=* && " ${valued[*]} " == *" $word "* ]] && ((i++))
        else
            ((operands++))
        fi
    done
    # An option's argument ("--semilla N", "--semilla=N") is not completed.
    [[ -z $ended && " ${valued[*]} " == *" $prev "* ]] && return

    if [[ -z $ended && $cur == -* ]]; then
        # Every name of the choices, less those of a choice already made.
        local -a all=() excluded=() offered=()
        local choice name
        for choice in "${choices[@]}"; do
            for name in $choice; do
                all+=("$name")
                [[ " ${given[*]} " == *" $name "* ]] && excluded+=($choice)
            done
        done
        for name in "${all[@]}"; do
            [[ " ${excluded[*]} ${offered[*]} " == *" $name "* ]] || offered+=("$name")
        done
        COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
        return
    fi

    if [[ $usage == *ARCHIVO* ]] && ((operands == 0)); then
        _filedir
        local -a indexes=()
        local reply
        for reply in "${COMPREPLY[@]}"; do
            [[ $reply == *-diario && ! -d $reply ]] || indexes+=("$reply")
        done
        COMPREPLY=("${indexes[@]}")
    fi
} &&
    complete -F _patentes_complete @PROGRAMS@
