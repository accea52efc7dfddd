#pragma once

#include "core/PortInfo.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

struct KernelLook;
struct ListeningSocket;

// A listening socket the listing did not show: lsof, run as a user, does not see the sockets of root's or
// other users' processes, and those ports would look free.
struct UnlistedListener
{
    quint16 port = 0;
    QString address; // as bound, in its family's text form ("127.0.0.1", "::")
    int family = 0;  // AF_INET or AF_INET6
    quint64 inode = 0;
    uid_t uid = 0; // the socket's owner
    QString userName;
    qint64 pid = 0; // 0 when /proc does not tell whose socket it is
    QString command; // empty with pid 0
    // Its cgroup v2 path ("/system.slice/nginx.service"): the socket's own cgroup, else its process's; none
    // when neither can be told.
    std::optional<QString> cgroup;
};

// Every socket of `listening` (the kernel's listening TCP sockets) whose inode no row of `listed` has, one for
// each socket (a port bound over IPv4 and IPv6 gives two), by port, then family and address; the lowest pid that
// holds one stands for it, searched for among the processes `searched` (none: every process). Runs no listing
// tool. Sockets of `skippedOwner` are passed over before /proc is walked: the listing shows that user's own.
[[nodiscard]] QList<UnlistedListener> findUnlistedListeners(const QList<PortInfo> &listed,
                                                            const std::vector<ListeningSocket> &listening,
                                                            std::string_view procRoot = "/proc",
                                                            std::optional<uid_t> skippedOwner = std::nullopt,
                                                            const std::optional<QList<qint64>> &searched = std::nullopt);

// Other users' listeners as rows, and the cgroups of their sockets (by row) for the owner lookup.
struct UnlistedRows
{
    QList<PortInfo> rows;
    QHash<PortIdentity, QString> cgroups;
};

// The rows for these listeners: one per process and port (two families make one row), or for a hidden process one
// per user, port and cgroup.
[[nodiscard]] UnlistedRows unlistedRows(const QList<UnlistedListener> &found);

// Rows for the listening sockets of other users in `look` that `listed` does not show: one per process and port
// (two families make one row), or for a hidden process one per user, port and cgroup. Their holders are
// processes the listing could read too, so only those that started after the look are searched. Read off the
// calling thread: /proc and the user database.
[[nodiscard]] QCoro::Task<UnlistedRows> readUnlistedRows(QList<PortInfo> listed, KernelLook look);
