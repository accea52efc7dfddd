#pragma once

#include "core/PortInfo.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <string_view>

class SockDiag;

// The listening ports as the scan lists them (the listing's rows with their start times and users, then other
// users' listeners), read from the kernel's socket table and /proc without running the listing tool: for a
// command that lists once and ends, where lsof's walk of every open file would cost most of the run.
struct SocketListing
{
    QList<PortInfo> rows; // by port
    // The cgroups of rows /proc does not show, for the owner lookup.
    QHash<PortIdentity, QString> cgroups;
    // The kernel could not be asked: an errno, 0 for a malformed reply. Without it there are no rows.
    std::optional<int> error;
};

// Every listening TCP socket of our network namespace, or only those bound to one of `ports`. Blocks on /proc.
[[nodiscard]] SocketListing readSocketListing(SockDiag &diag, const std::optional<QSet<quint16>> &ports = std::nullopt,
                                              std::string_view procRoot = "/proc");

// A command name as lsof prints it: control characters as "^X", spaces and bytes past ASCII as "\xNN", and cut
// before the escape that would pass nine characters.
[[nodiscard]] QString lsofCommandName(QByteArrayView comm);
