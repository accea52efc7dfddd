#pragma once

#include <QSet>
#include <QString>

#include <sys/types.h>

#include <optional>

class SockDiag;

// A process listening on a port, as far as /proc shows it.
struct PortHolder
{
    qint64 pid = 0; // 0 when /proc does not tell whose socket it is (another user's process)
    QString command;
    uid_t uid = 0; // the socket's owner
    QString userName;
    // Its parent's command, when that parent is not the session's init: the supervisor that started it again.
    std::optional<QString> parentCommand;
    qint64 parentPid = 0; // that parent's pid, with its command
};

// Who listens on `port` now, over any address family, leaving out the processes in `ended`; none when nothing
// does or the kernel could not be asked. A socket of `closing` (the stopped processes' own) that no process holds
// any more is being torn down after its holder's exit, not held by someone /proc hides.
[[nodiscard]] std::optional<PortHolder> findPortHolder(SockDiag &diag, quint16 port, const QSet<qint64> &ended,
                                                       const QSet<quint64> &closing = {});
