/*
 * Names who listens on a port. It asks the kernel for the port's listeners, finds their holders by
 * inode, and returns the first readable holder not in `ended`, with its parent's command. A
 * listener that no process holds becomes a pid-0 holder unless its socket is in `closing`.
 */
#include "scanner/PortHolders.h"

#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"

namespace {

// Orphans are adopted by pid 1 or by the user's service manager: neither restarted anything.
bool isSessionInit(qint64 pid)
{
    // Pid 0 and below also count as init; a parent whose command cannot be read does not count as
    // systemd.
    return pid <= 1 || processComm(pid) == QStringLiteral("systemd");
}

} // namespace

std::optional<PortHolder> findPortHolder(SockDiag &diag, quint16 port, const QSet<qint64> &ended,
                                         const QSet<quint64> &closing)
{
    const std::optional<std::vector<ListeningSocket>> sockets = diag.listeningOn(port);
    if (!sockets || sockets->empty())
        return std::nullopt;
    QSet<quint64> inodes;
    for (const ListeningSocket &socket : *sockets)
        inodes.insert(socket.inode);
    const QHash<quint64, QList<qint64>> holders = socketHolders(inodes);

    std::optional<PortHolder> hidden;
    for (const ListeningSocket &socket : *sockets) {
        for (const qint64 pid : holders.value(socket.inode)) {
            if (ended.contains(pid))
                continue;
            const std::optional<QString> command = processComm(pid);
            if (!command)
                continue;
            PortHolder holder{pid, *command, socket.uid, userName(socket.uid), std::nullopt};
            const std::optional<qint64> parent = parentPid(pid);
            if (parent && !isSessionInit(*parent)) {
                holder.parentCommand = processComm(*parent);
                // parentPid is set only alongside a readable command, so it stays 0 whenever
                // parentCommand is none.
                if (holder.parentCommand)
                    holder.parentPid = *parent;
            }
            return holder;
        }
        // Listening, but no process we can read holds it.
        if (!hidden && holders.value(socket.inode).isEmpty() && !closing.contains(socket.inode))
            hidden = PortHolder{0, {}, socket.uid, userName(socket.uid), std::nullopt};
    }
    // A readable holder on any socket is returned first, even when a hidden socket came earlier in
    // the list.
    return hidden;
}
