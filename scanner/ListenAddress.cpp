#include "scanner/ListenAddress.h"

#include "scanner/LsofRow.h"

#include <QHostAddress>

bool acceptsRemoteConnections(QStringView address)
{
    const qsizetype colon = address.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QStringView host = address.first(colon);
    if (host == u"*")
        return true;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.sliced(1, host.size() - 2);
    // Most listeners are bound to these: answered without parsing an address for each row of every listing.
    if (host == u"127.0.0.1" || host == u"::1")
        return false;
    QHostAddress bound;
    if (!bound.setAddress(host.toString()))
        return false;
    // An IPv4 address written as IPv6 ("::ffff:127.0.0.1") is loopback by its IPv4 part.
    bool mapped = false;
    const quint32 v4 = bound.toIPv4Address(&mapped);
    if (mapped && bound.protocol() == QAbstractSocket::IPv6Protocol)
        return !QHostAddress(v4).isLoopback();
    return !bound.isLoopback();
}

QString exposedAddress(QStringView line)
{
    return exposedAddressOf(readLsofRow(line));
}
