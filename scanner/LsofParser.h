#pragma once

#include "core/Decimal.h"
#include "core/PortInfo.h"

#include <QList>
#include <QStringView>

#include <optional>

// The listening ports of one listing: no duplicates by port key, sorted by port, keeping the tool's
// order among ports with the same number.
[[nodiscard]] QList<PortInfo> parseLsofOutput(QStringView text);

[[nodiscard]] QList<PortInfo> filterByRange(QList<PortInfo> ports, const std::optional<PortRange> &range);

// The folder in a working-folder listing ("-a -p PID -d cwd"): the last line's NAME column, spaces and all.
[[nodiscard]] std::optional<QString> workingFolderFromListing(QStringView text);
