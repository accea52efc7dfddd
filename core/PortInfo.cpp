/*
 * Helpers for PortInfo: the pid-port key text, a random version 4 record id, and a filter keeping
 * the first row for each port number.
 */
#include "core/PortInfo.h"

#include <QRandomGenerator>
#include <QSet>

#include <array>

QString PortInfo::portKey(qint64 pid, qint64 port)
{
    // Pid 123 on port 3000 gives "123-3000".
    return QString::number(pid) + u'-' + QString::number(port);
}

QUuid makeRecordId()
{
    std::array<quint32, 4> words{};
    // Four random 32-bit words fill all 128 bits; the version and variant bits are then
    // overwritten.
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    QUuid id(words[0], static_cast<ushort>(words[1]), static_cast<ushort>(words[1] >> 16),
             static_cast<uchar>(words[2]), static_cast<uchar>(words[2] >> 8), static_cast<uchar>(words[2] >> 16),
             static_cast<uchar>(words[2] >> 24), static_cast<uchar>(words[3]), static_cast<uchar>(words[3] >> 8),
             static_cast<uchar>(words[3] >> 16), static_cast<uchar>(words[3] >> 24));
    id.data3 = static_cast<ushort>((id.data3 & 0x0FFF) | 0x4000); // version 4
    id.data4[0] = static_cast<uchar>((id.data4[0] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

QList<PortInfo> onePerPort(const QList<PortInfo> &ports)
{
    QList<PortInfo> kept;
    QSet<qint64> seen;
    for (const PortInfo &port : ports) {
        // The first row for a number wins and input order is kept; later rows with that port, from
        // any pid, are dropped.
        if (!seen.contains(port.port)) {
            seen.insert(port.port);
            kept.append(port);
        }
    }
    return kept;
}
