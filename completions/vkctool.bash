# bash completion for vkctool(1)                          -*- shell-script -*-
# shellcheck shell=bash

_vkctool() {
    local cur prev words cword split
    _init_completion -s || return

    # The subcommand, and whether "--" already ended the options.
    local sub="" i files_only=""
    for ((i = 1; i < cword; i++)); do
        if [[ -z $sub ]]; then
            case ${words[i]} in
                check | dump | decompile | lsp) sub=${words[i]} ;;
            esac
        elif [[ ${words[i]} == -- ]]; then
            files_only=1
        fi
    done

    if [[ -z $sub ]]; then
        mapfile -t COMPREPLY < <(compgen -W "check dump decompile lsp --help --version" -- "$cur")
        return
    fi

    if [[ -z $files_only ]]; then
        case $prev in
            --color | --show-source)
                mapfile -t COMPREPLY < <(compgen -W "auto always never" -- "$cur")
                return
                ;;
            -S | --severity)
                mapfile -t COMPREPLY < <(compgen -W "error warning" -- "$cur")
                return
                ;;
            --format)
                mapfile -t COMPREPLY < <(compgen -W "text json sarif" -- "$cur")
                return
                ;;
            -e | --exclude | --error | --select | --explain)
                # A comma-separated list: complete its last code (--error
                # also takes "all").
                local codes="long-line nul no-final-newline ctrl-z dropped-group trailing-lines misaligned
                    shifted abandoned invalid-type long-verb long-name not-a-number number-wraps bounds-order
                    duplicate-verb unreadable-config read-only-source refused output-name too-many-actions"
                [[ $prev == --error ]] && codes+=" all"
                local done_part=""
                [[ $cur == *,* ]] && done_part=${cur%,*},
                mapfile -t COMPREPLY < <(compgen -P "$done_part" -W "$codes" -- "${cur##*,}")
                return
                ;;
            -o | --output | --stdin-filename)
                _filedir '@(act|ACT)'
                return
                ;;
        esac
        [[ $split == true ]] && return

        if [[ $cur == -* ]]; then
            local opts="--help --color="
            case $sub in
                check) opts+=" --format= --json -q --quiet -S --severity= --select= -e --exclude= --error= --fix --diff
                    --stdin-filename= --show-source= --explain=" ;;
                dump) opts+=" --json --full" ;;
                decompile) opts+=" -o --output --force --lf --allow-large" ;;
            esac
            mapfile -t COMPREPLY < <(compgen -W "$opts --" -- "$cur")
            [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace
            return
        fi
    fi

    case $sub in
        check) _filedir '@(act|ACT)' ;;
        *) _filedir '@(vkc|VKC)' ;;
    esac
} &&
    complete -F _vkctool vkctool
