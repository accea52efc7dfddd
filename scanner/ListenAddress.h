#pragma once

#include <QString>
#include <QStringView>

// The address a listing line's socket is bound to, as the tool writes it ("*:3000", "127.0.0.1:3000",
// "[::1]:3000"); empty when the line has none.
[[nodiscard]] QStringView listenAddress(QStringView line);

// Whether a socket bound there takes connections from other machines: the wildcard, the unspecified address
// or any address that is not loopback. An address that does not read as one counts as local.
[[nodiscard]] bool acceptsRemoteConnections(QStringView address);

// The bound address when other machines can reach the listener, else empty: what the row's badge shows.
[[nodiscard]] QString exposedAddress(QStringView line);
