#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// JSON that keeps the difference between integers and floating point, which QJsonDocument does not (it reads
// 5.0 back as an integer). Values map to QVariant: null to an invalid QVariant, then bool, qint64 (a number
// written without fraction or exponent that fits 64 bits), double, QString, QVariantList and QVariantMap.
namespace TypedJson {

// The parsed value, or none with a description in `error`.
[[nodiscard]] std::optional<QVariant> parse(const QByteArray &utf8, QString *error = nullptr);

// Compact except for one member per line at the top level, which keeps a hand edit easy. Floating-point
// values always carry a fraction or an exponent; non-finite ones are written as null.
[[nodiscard]] QByteArray write(const QVariant &value);

} // namespace TypedJson
