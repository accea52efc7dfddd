/*
 * Turns lsof's listing of listening TCP sockets into port records sorted by port, plus the socket
 * list the change gate checks when every line after a leading header is a socket row.
 * readLsofListing reads each line once through readLsofRow. parseLsofOutput keeps only its ports,
 * and filterByRange trims them afterwards. workingFolderFromListing reads a separate
 * working-folder listing.
 */
#include "scanner/LsofParser.h"

#include <QSet>

#include <algorithm>
#include <utility>

LsofListing readLsofListing(QStringView text)
{
    // About one record per line: reserving spares the list and the set their regrowth.
    const qsizetype lines = text.count(u'\n') + 1;
    LsofListing listing;
    QList<PortInfo> &ports = listing.ports;
    ports.reserve(lines);
    std::vector<LsofSocket> sockets;
    sockets.reserve(lines);
    bool socketsHold = true;
    QSet<PortIdentity> taken;
    taken.reserve(lines);
    bool headerFound = false;
    bool firstLine = true;

    qsizetype start = 0;
    // Runs one step past the last newline so that a final line without one is still read; text
    // ending in '\n' leaves an empty last slice, which is skipped.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QStringView line = text.sliced(start, end - start);
        start = end + 1;
        if (line.isEmpty())
            continue;

        if (!headerFound) {
            // The gate takes a listing only as lsof prints it: the header first.
            if (std::exchange(firstLine, false) && !line.startsWith(u"COMMAND"))
                socketsHold = false;
            headerFound = line.toString().toUpper().contains(u"COMMAND");
            continue;
        }

        const LsofRow row = readLsofRow(line);
        // Once one row lacks a socket, socketsHold stays false and no later socket is kept, so a
        // partial socket list is never published.
        if (socketsHold && row.socket)
            sockets.push_back(*row.socket);
        else
            socketsHold = false;

        // A row can feed the socket list yet give no port record: no pid, a negative pid or no
        // port skips it here, while pid 0 is kept.
        if (!row.pid || *row.pid < 0 || !row.port)
            continue;
        const PortIdentity identity{*row.pid, *row.port};
        // One record per pid and port: a process with both an IPv4 and an IPv6 line for 3000 keeps
        // only the first line's record.
        if (taken.contains(identity))
            continue;
        taken.insert(identity);

        PortInfo port{makeRecordId(), row.command.toString(), *row.pid, *row.port, line.toString()};
        port.exposedAddress = exposedAddressOf(row);
        if (row.socket)
            port.socketInode = row.socket->inode;
        ports.append(std::move(port));
    }

    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortInfo &a, const PortInfo &b) { return a.port < b.port; });
    if (socketsHold)
        listing.sockets = std::move(sockets);
    return listing;
}

QList<PortInfo> parseLsofOutput(QStringView text)
{
    return readLsofListing(text).ports;
}

QList<PortInfo> filterByRange(QList<PortInfo> ports, const std::optional<PortRange> &range)
{
    if (!range)
        return ports;
    ports.removeIf([&](const PortInfo &info) { return !range->contains(info.port); });
    return ports;
}

std::optional<QString> workingFolderFromListing(QStringView text)
{
    QList<QStringView> lines;
    for (const QStringView line : text.tokenize(u'\n', Qt::SkipEmptyParts))
        lines.append(line);
    if (lines.isEmpty())
        return std::nullopt;
    const QStringView last = lines.last();

    // NAME is the last column and starts where its heading does, so a path with spaces stays whole.
    if (lines.size() >= 2) {
        const QStringView header = lines.first();
        const qsizetype nameColumn = header.lastIndexOf(u"NAME");
        // With NAME at column 60 of the header and a space at column 59 of the last line,
        // everything from column 60 on is the folder, so "/home/a b" stays whole.
        if (nameColumn > 0 && header.trimmed().endsWith(u"NAME") && last.size() > nameColumn
            && last[nameColumn - 1] == u' ') {
            const QString folder = last.sliced(nameColumn).toString();
            if (!folder.isEmpty())
                return folder;
        }
    }
    // Without a usable header the last space-separated field is taken, so a path with spaces keeps
    // only its last piece.
    QStringView lastField;
    for (const QStringView field : last.tokenize(u' ', Qt::SkipEmptyParts))
        lastField = field;
    if (lastField.isEmpty())
        return std::nullopt;
    return lastField.toString();
}
