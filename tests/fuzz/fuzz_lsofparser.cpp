// Feeds arbitrary bytes to the listing parser the way a scan does: only text that decodes as UTF-8 reaches it.
#include "scanner/LsofParser.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return 0;

    const LsofListing listing = readLsofListing(text);
    const QList<PortInfo> &ports = listing.ports;
    qint64 previous = std::numeric_limits<qint64>::min();
    for (const PortInfo &port : ports) {
        // What every scan relies on: sorted by port, pids not negative, each line one of the input's, and an
        // exposed address only from that line.
        if (port.port < previous || port.pid < 0 || !text.contains(port.rawLine)
            || !port.rawLine.contains(port.exposedAddress))
            __builtin_trap();
        previous = port.port;
    }
    // The gate's sockets name real processes and descriptors.
    if (listing.sockets) {
        for (const LsofSocket &socket : *listing.sockets) {
            if (socket.pid <= 0 || socket.fd < 0)
                __builtin_trap();
        }
    }
    const QList<PortInfo> kept = filterByRange(ports, PortRange{1024, 49151});
    if (kept.size() > ports.size())
        __builtin_trap();
    return 0;
}
