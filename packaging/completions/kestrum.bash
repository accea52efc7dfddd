# bash completion for kestrum(1)

# The ports that listen now: the first column of `kestrum ls` below its header, once each.
_kestrum_ports()
{
    kestrum ls 2>/dev/null | awk 'NR > 1 && !seen[$1]++ { print $1 }'
}

_kestrum()
{
    local cur prev words cword
    _init_completion || return

    local subcommand="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            ls | who | free)
                subcommand=${words[i]}
                break
                ;;
        esac
    done

    case $subcommand in
        "")
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--show --help --version' -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'ls who free' -- "$cur"))
            fi
            ;;
        ls)
            COMPREPLY=($(compgen -W '--json --help' -- "$cur"))
            ;;
        who | free)
            case $prev in
                --timeout)
                    return
                    ;;
                --signal)
                    COMPREPLY=($(compgen -W 'TERM INT HUP QUIT USR1 USR2 KILL' -- "$cur"))
                    return
                    ;;
            esac
            if [[ $cur == -* ]]; then
                local options='--json --help'
                [[ $subcommand == free ]] &&
                    options+=' --timeout --signal --no-force --dry-run --no-fail --all --no-ask'
                COMPREPLY=($(compgen -W "$options" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_kestrum_ports)" -- "$cur"))
            fi
            ;;
    esac
} &&
    complete -F _kestrum kestrum
