/*
 * Splits one lsof line into space-separated views and picks out the command, pid, bound address
 * and port. For a line shaped as a Linux listening row, it also picks out the pid, descriptor and
 * inode. readLsofRow does the splitting once, and exposedAddressOf and boundHostOf work from the
 * address it found. Every view points into the caller's line, which must outlive the row.
 */
#include "scanner/LsofRow.h"

#include "core/Decimal.h"
#include "scanner/ListenAddress.h"

#include <QVarLengthArray>

#include <algorithm>
#include <limits>

namespace {

using Fields = QVarLengthArray<QStringView, 12>;

// Runs of spaces count as one separator, and leading or trailing spaces give no empty field; only
// ' ' separates.
void splitFields(QStringView line, Fields &fields)
{
    qsizetype start = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u' ') {
            if (start >= 0)
                fields.append(line.sliced(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    if (start >= 0)
        fields.append(line.sliced(start));
}

// The last non-empty piece after splitting the address at ':' ("[::1]:3000" gives "3000").
std::optional<qint64> portOfAddress(QStringView address)
{
    qsizetype end = address.size();
    while (end > 0) {
        // For "3000:" the piece after the colon is empty, so the search moves left, and with no
        // colon before it the whole "3000" is the piece; "::" gives only empty pieces and no port.
        const qsizetype colon = address.lastIndexOf(u':', end - 1);
        const QStringView piece = address.sliced(colon + 1, end - colon - 1);
        if (!piece.isEmpty())
            return parseDecimal(piece);
        if (colon < 0)
            break;
        end = colon;
    }
    return std::nullopt;
}

std::optional<LsofSocket> socketOf(const Fields &fields, std::optional<qint64> pid)
{
    constexpr qint64 largest = std::numeric_limits<qint32>::max();
    if (fields.size() < 9 || (fields[4] != u"IPv4" && fields[4] != u"IPv6"))
        return std::nullopt;
    // A pid as lsof prints it: digits alone, so "+5" is no socket row.
    if (!pid || !fields[1].front().isDigit() || *pid <= 0 || *pid > largest)
        return std::nullopt;
    const QStringView fdField = fields[3];
    // Only the FD's leading digits are parsed, so "3u" gives descriptor 3.
    qsizetype digits = 0;
    while (digits < fdField.size() && fdField[digits].isDigit())
        ++digits;
    const std::optional<quint64> fd = parseUnsignedDecimal(fdField.first(digits));
    const std::optional<quint64> inode = parseUnsignedDecimal(fields[5]);
    // The fd is held to qint32's range like the pid, so the casts below keep their values.
    if (!fd || !inode || *fd > quint64(largest))
        return std::nullopt;
    return LsofSocket{static_cast<qint32>(*pid), static_cast<qint32>(*fd), *inode};
}

} // namespace

LsofRow readLsofRow(QStringView line)
{
    Fields fields;
    splitFields(line, fields);
    LsofRow row;
    if (fields.isEmpty())
        return row;
    row.command = fields[0];
    // Searched from the end: in "... TCP *:3000 (LISTEN)" the state field has no colon, so
    // "*:3000" is chosen.
    const auto name = std::find_if(fields.rbegin(), fields.rend(),
                                   [](QStringView field) { return field.contains(u':'); });
    if (name != fields.rend()) {
        row.port = portOfAddress(*name);
        const qsizetype arrow = name->indexOf(u"->");
        row.address = arrow >= 0 ? name->first(arrow) : *name;
    }
    // A one-field line keeps its command and any address, but it has no pid, family or socket.
    if (fields.size() < 2)
        return row;
    row.pid = parseDecimal(fields[1]);
    if (fields.size() > 4)
        row.family = fields[4];
    row.socket = socketOf(fields, row.pid);
    return row;
}

QString exposedAddressOf(const LsofRow &row)
{
    return acceptsRemoteConnections(row.address) ? row.address.toString() : QString();
}

QString boundHostOf(const LsofRow &row)
{
    QStringView host = row.address;
    const qsizetype colon = host.lastIndexOf(u':');
    if (colon < 0)
        return {};
    host = host.first(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.sliced(1, host.size() - 2);
    if (host == u"*")
        return row.family == u"IPv6" ? QStringLiteral("::") : QStringLiteral("0.0.0.0");
    return host.toString();
}
