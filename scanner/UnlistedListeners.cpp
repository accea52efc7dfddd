/*
 * Finds listening TCP sockets the lsof listing did not show and turns them into rows.
 * findUnlistedListeners removes the listed inodes and the skipped owner's sockets, then walks
 * /proc once for the holders of the rest. It adds user names, commands and cgroups, and sorts the
 * results. unlistedRows collapses these to one row per process and port, or per user, port and
 * cgroup for hidden holders. readUnlistedRows runs the search on a worker thread and limits it to
 * processes that appeared since the kernel look.
 */
#include "scanner/UnlistedListeners.h"

#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"
#include "scanner/KernelLook.h"
#include "scanner/ListenAddress.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <tuple>

namespace {

// Gives an empty string when inet_ntop rejects the family.
QString addressText(const ListeningSocket &socket)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(socket.family, socket.address.data(), text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}

} // namespace

QList<UnlistedListener> findUnlistedListeners(const QList<PortInfo> &listed,
                                             const std::vector<ListeningSocket> &listening, std::string_view procRoot,
                                             std::optional<uid_t> skippedOwner,
                                             const std::optional<QList<qint64>> &searched)
{
    QSet<quint64> shown;
    shown.reserve(listed.size());
    for (const PortInfo &port : listed)
        shown.insert(port.socketInode);

    std::vector<const ListeningSocket *> unlisted;
    QSet<quint64> inodes;
    for (const ListeningSocket &socket : listening) {
        // With no skippedOwner the optional never equals a uid, so no socket is passed over.
        if (shown.contains(socket.inode) || socket.uid == skippedOwner)
            continue;
        unlisted.push_back(&socket);
        inodes.insert(socket.inode);
    }
    // One walk of /proc for all of them.
    const QHash<quint64, QList<qint64>> holders = socketHolders(inodes, procRoot, searched);

    QList<UnlistedListener> found;
    found.reserve(static_cast<qsizetype>(unlisted.size()));
    // A few users hold many sockets: each name is asked of the user database once.
    QHash<uid_t, QString> names;
    for (const ListeningSocket *socket : unlisted) {
        UnlistedListener listener;
        listener.port = socket->port;
        listener.address = addressText(*socket);
        listener.family = socket->family;
        listener.inode = socket->inode;
        listener.uid = socket->uid;
        auto name = names.constFind(socket->uid);
        if (name == names.cend())
            name = names.insert(socket->uid, userName(socket->uid));
        listener.userName = *name;
        // A holder may end between the walk and this read: the next one stands for the socket then.
        for (const qint64 pid : holders.value(socket->inode)) {
            if (std::optional<QString> command = processComm(pid, procRoot)) {
                listener.pid = pid;
                listener.command = std::move(*command);
                break;
            }
        }
        // The socket's own cgroup is tried first. The process's cgroup is read only when that
        // fails and a holder was found.
        listener.cgroup = cgroupPathOfId(socket->cgroupId);
        if (!listener.cgroup && listener.pid != 0)
            listener.cgroup = processCgroup(listener.pid, procRoot);
        found.append(std::move(listener));
    }
    // Port 80 bound on both families sorts IPv4 (AF_INET, 2) before IPv6 (AF_INET6, 10). Within a
    // family, addresses sort as text, then by inode.
    std::sort(found.begin(), found.end(), [](const UnlistedListener &a, const UnlistedListener &b) {
        return std::tie(a.port, a.family, a.address, a.inode) < std::tie(b.port, b.family, b.address, b.inode);
    });
    return found;
}

UnlistedRows unlistedRows(const QList<UnlistedListener> &found)
{
    UnlistedRows unlisted;
    // Two families on one port make one row: by its process, or for a hidden one by whose it is and where it runs.
    QSet<PortIdentity> seen;
    QSet<QString> seenHidden;
    for (const UnlistedListener &listener : found) {
        if (listener.pid > 0) {
            const PortIdentity identity{listener.pid, listener.port};
            if (seen.contains(identity))
                continue;
            seen.insert(identity);
        } else {
            // The key is "uid port cgroup". For example, uid 1000 on port 8080 with no cgroup
            // gives "1000 8080 ". The first listener in sorted order supplies the row's address
            // and inode.
            const QString holder = QStringLiteral("%1 %2 %3").arg(listener.uid).arg(listener.port).arg(
                listener.cgroup.value_or(QString()));
            if (seenHidden.contains(holder))
                continue;
            seenHidden.insert(holder);
        }
        PortInfo port;
        port.pid = listener.pid;
        port.port = listener.port;
        port.command = listener.command;
        port.socketInode = listener.inode;
        port.user = listener.userName;
        port.fromSocketTable = true;
        port.boundHost = listener.address;
        // IPv6 addresses are bracketed before the port, as in "[::]:8080".
        const QString bound = listener.family == AF_INET6 ? u'[' + listener.address + u']' : listener.address;
        // exposedAddress is set only when acceptsRemoteConnections allows the bound address;
        // otherwise it stays empty.
        if (acceptsRemoteConnections(listener.address))
            port.exposedAddress = bound + u':' + QString::number(listener.port);
        port.id = makeRecordId();
        if (listener.cgroup)
            unlisted.cgroups.insert(port.identity(), *listener.cgroup);
        unlisted.rows.append(std::move(port));
    }
    return unlisted;
}

QCoro::Task<UnlistedRows> readUnlistedRows(QList<PortInfo> listed, KernelLook look)
{
    const uid_t own = geteuid();
    QFuture<QList<UnlistedListener>> reading =
        QtConcurrent::run([listed = std::move(listed), look = std::move(look), own] {
            QList<qint64> appeared;
            // A pid counts as appeared when the look did not have it, or had it with a different
            // value. If either table is missing, the list stays empty, no holders are searched and
            // pids stay 0.
            if (const std::optional<QHash<qint32, quint64>> now = processDirectories(); now && look.processes) {
                for (auto it = now->cbegin(); it != now->cend(); ++it) {
                    if (look.processes->value(it.key()) != it.value())
                        appeared.append(it.key());
                }
            }
            // Without the look's listening sockets there is nothing to compare, so no rows result.
            if (!look.listening)
                return QList<UnlistedListener>();
            return findUnlistedListeners(listed, *look.listening, "/proc", own, appeared);
        });
    const QList<UnlistedListener> found = co_await reading;
    // Turning the listeners into rows happens after the worker's result is awaited.
    co_return unlistedRows(found);
}

