#include "scanner/LsofParser.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>

namespace {

using Fields = QVarLengthArray<QStringView, 12>;

void splitFields(QStringView line, Fields &fields)
{
    fields.clear();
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

} // namespace

QList<PortInfo> parseLsofOutput(QStringView text)
{
    // About one record per line: reserving spares the list and the set their regrowth.
    const qsizetype lines = text.count(u'\n') + 1;
    QList<PortInfo> ports;
    ports.reserve(lines);
    QSet<PortIdentity> taken;
    taken.reserve(lines);
    Fields fields;
    bool headerFound = false;

    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QStringView line = text.sliced(start, end - start);
        start = end + 1;
        if (line.isEmpty())
            continue;

        if (!headerFound) {
            headerFound = line.toString().toUpper().contains(u"COMMAND");
            continue;
        }

        splitFields(line, fields);
        if (fields.size() < 2)
            continue;
        const std::optional<qint64> pid = parseDecimal(fields[1]);
        if (!pid || *pid < 0)
            continue;

        auto address = std::find_if(fields.rbegin(), fields.rend(),
                                    [](QStringView field) { return field.contains(u':'); });
        if (address == fields.rend())
            continue;
        const std::optional<qint64> port = portOfAddress(*address);
        if (!port)
            continue;

        const PortIdentity identity{*pid, *port};
        if (taken.contains(identity))
            continue;
        taken.insert(identity);

        ports.append(PortInfo{makeRecordId(), fields[0].toString(), *pid, *port, line.toString()});
    }

    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortInfo &a, const PortInfo &b) { return a.port < b.port; });
    return ports;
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
        if (nameColumn > 0 && header.trimmed().endsWith(u"NAME") && last.size() > nameColumn
            && last[nameColumn - 1] == u' ') {
            const QString folder = last.sliced(nameColumn).toString();
            if (!folder.isEmpty())
                return folder;
        }
    }
    Fields fields;
    splitFields(last, fields);
    if (fields.isEmpty())
        return std::nullopt;
    return fields.last().toString();
}
