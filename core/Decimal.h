#pragma once

#include <QStringView>

#include <optional>
#include <string_view>

// A decimal integer as the listing writes it: an optional sign, then ASCII digits only, within 64 bits. Port
// bounds and port keys read with the same rule.
[[nodiscard]] std::optional<qint64> parseDecimal(QStringView text);

// ASCII digits only, no sign, within 64 bits unsigned: inodes and the numbers in /proc's names and links.
[[nodiscard]] std::optional<quint64> parseUnsignedDecimal(QStringView text);
[[nodiscard]] std::optional<quint64> parseUnsignedDecimal(std::string_view text);
