#pragma once

#include "core/Decimal.h"
#include "core/PortInfo.h"
#include "scanner/LsofRow.h"

#include <QList>
#include <QStringView>

#include <optional>
#include <vector>

// One listing, each line read once.
struct LsofListing
{
    // As parseLsofOutput gives them.
    QList<PortInfo> ports;
    // Every line's socket in the tool's order, for the change gate; none when the first line is not the header
    // or a line is not shaped as a socket row, since then the gate cannot vouch for the listing.
    std::optional<std::vector<LsofSocket>> sockets;
};

[[nodiscard]] LsofListing readLsofListing(QStringView text);

// The listening ports of one listing: no duplicates by port key, sorted by port, keeping the tool's
// order among ports with the same number.
[[nodiscard]] QList<PortInfo> parseLsofOutput(QStringView text);

[[nodiscard]] QList<PortInfo> filterByRange(QList<PortInfo> ports, const std::optional<PortRange> &range);

// The folder in a working-folder listing ("-a -p PID -d cwd"): the last line's NAME column, spaces and all.
[[nodiscard]] std::optional<QString> workingFolderFromListing(QStringView text);
