#pragma once

#include "PortInfo.h"

#include <QList>
#include <QStringView>

#include <optional>

// A decimal integer as the listing writes it: an optional sign, then ASCII digits only, within 64 bits.
[[nodiscard]] std::optional<qint64> parseDecimal(QStringView text);

// The listening ports of one listing: no duplicates by port key, sorted by port, keeping the tool's
// order among ports with the same number.
[[nodiscard]] QList<PortInfo> parseLsofOutput(QStringView text);

[[nodiscard]] QList<PortInfo> filterByRange(QList<PortInfo> ports, const std::optional<PortRange> &range);

// The folder in a working-folder listing ("-a -p PID -d cwd"): the last line's NAME column, spaces and all.
[[nodiscard]] std::optional<QString> workingFolderFromListing(QStringView text);
