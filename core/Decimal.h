#pragma once

#include <QStringView>

#include <optional>

// A decimal integer as the listing writes it: an optional sign, then ASCII digits only, within 64 bits. Port
// bounds and port keys read with the same rule.
[[nodiscard]] std::optional<qint64> parseDecimal(QStringView text);
