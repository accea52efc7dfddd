#pragma once

#include <QString>
#include <QStringView>

// Whether a socket bound there takes connections from other machines: the wildcard, the unspecified address
// or any address that is not loopback. An address that does not read as one counts as local.
[[nodiscard]] bool acceptsRemoteConnections(QStringView address);

// The bound address of a listing line when other machines can reach the listener, else empty: what the row's
// badge shows. The listing's rows carry it from their one reading; this reads a line on its own.
[[nodiscard]] QString exposedAddress(QStringView line);
