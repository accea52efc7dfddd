# fish completion for kestrum(1)

# The ports that listen now: the first column of `kestrum ls` below its header, once each.
function __kestrum_ports
    kestrum ls 2>/dev/null | awk 'NR > 1 && !seen[$1]++ { print $1 }'
end

set -l subcommands ls who free
complete -c kestrum -f

complete -c kestrum -n "not __fish_seen_subcommand_from $subcommands" -a ls -d 'List every listening TCP socket'
complete -c kestrum -n "not __fish_seen_subcommand_from $subcommands" -a who -d 'Show the listeners of ports'
complete -c kestrum -n "not __fish_seen_subcommand_from $subcommands" -a free -d 'Stop the listeners of ports'
complete -c kestrum -n "not __fish_seen_subcommand_from $subcommands" -l show -d 'Open the panel of the running Kestrum'
complete -c kestrum -n "not __fish_seen_subcommand_from $subcommands" -s h -l help -d 'List the options and the subcommands'
complete -c kestrum -n "not __fish_seen_subcommand_from $subcommands" -s v -l version -d 'Print the version'

complete -c kestrum -n "__fish_seen_subcommand_from $subcommands" -l json -d 'Print one JSON array'
complete -c kestrum -n "__fish_seen_subcommand_from $subcommands" -l help -d 'List the options'
complete -c kestrum -n "__fish_seen_subcommand_from who free" -a '(__kestrum_ports)' -d 'Listening port'

complete -c kestrum -n "__fish_seen_subcommand_from free" -l timeout -x -d 'Seconds to wait before KILL'
complete -c kestrum -n "__fish_seen_subcommand_from free" -l signal -x -a 'TERM INT HUP QUIT USR1 USR2 KILL' -d 'The first signal instead of TERM'
complete -c kestrum -n "__fish_seen_subcommand_from free" -l no-force -d 'Never send KILL'
complete -c kestrum -n "__fish_seen_subcommand_from free" -l dry-run -d 'Print what would be stopped'
complete -c kestrum -n "__fish_seen_subcommand_from free" -l no-fail -d 'Exit 0 when nothing listens'
complete -c kestrum -n "__fish_seen_subcommand_from free" -l all -d 'Stop every process sharing the socket'
complete -c kestrum -n "__fish_seen_subcommand_from free" -l no-ask -d 'Never ask for authorization'
