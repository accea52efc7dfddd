#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// A listed socket as the change gate checks it: its process, its descriptor there and its inode.
struct LsofSocket
{
    qint32 pid = 0;
    qint32 fd = 0;
    quint64 inode = 0;
};

// One line of the listing, split into its fields once: what the port list, the change gate and the row's badge
// take from it. Views into the line; absent where a field is missing or does not read.
struct LsofRow
{
    QStringView command; // COMMAND
    std::optional<qint64> pid; // PID, with an optional sign as the port list reads it
    QStringView family; // TYPE: "IPv4" or "IPv6" for a socket
    // Where the socket is bound: the last field with a colon, and of a connection ("local->remote") the local
    // end. "*:3000", "127.0.0.1:3000", "[::1]:3000"; empty when the line has none.
    QStringView address;
    std::optional<qint64> port; // the last number of that field
    // Present only for a line shaped as lsof prints a listening socket on Linux: nine fields or more, TYPE
    // IPv4 or IPv6, a pid in 1..INT32_MAX without a sign, FD starting with its number, DEVICE the inode.
    std::optional<LsofSocket> socket;
};

[[nodiscard]] LsofRow readLsofRow(QStringView line);

// The bound address when other machines can reach the listener, else empty: what the row's badge shows.
[[nodiscard]] QString exposedAddressOf(const LsofRow &row);

// The host the socket is bound to, in its family's text form: "127.0.0.1", "::1", and lsof's "*" as "0.0.0.0" or
// "::" by the line's TYPE; empty when the line has no address.
[[nodiscard]] QString boundHostOf(const LsofRow &row);
