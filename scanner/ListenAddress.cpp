#include "scanner/ListenAddress.h"

#include <QHostAddress>

QStringView listenAddress(QStringView line)
{
    // NAME is the last field with a colon: "(LISTEN)" after it has none.
    QStringView found;
    for (const QStringView field : line.tokenize(u' ', Qt::SkipEmptyParts)) {
        if (field.contains(u':'))
            found = field;
    }
    // A connection names both ends ("local->remote"): the socket is bound to the local one.
    if (const qsizetype arrow = found.indexOf(u"->"); arrow >= 0)
        found = found.first(arrow);
    return found;
}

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
    const QStringView address = listenAddress(line);
    return acceptsRemoteConnections(address) ? address.toString() : QString();
}
