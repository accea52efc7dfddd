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

    const QList<PortInfo> ports = parseLsofOutput(text);
    qint64 previous = std::numeric_limits<qint64>::min();
    for (const PortInfo &port : ports) {
        // What every scan relies on: sorted by port, pids not negative, each line one of the input's.
        if (port.port < previous || port.pid < 0 || !text.contains(port.rawLine))
            __builtin_trap();
        previous = port.port;
    }
    const QList<PortInfo> kept = filterByRange(ports, PortRange{1024, 49151});
    if (kept.size() > ports.size())
        __builtin_trap();
    return 0;
}
