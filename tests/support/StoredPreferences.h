#pragma once

#include "stores/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

// A preferences file as an older version or a hand edit leaves it: read and written beside the store, by name,
// with no type check.
namespace StoredPreferences {

[[nodiscard]] inline QVariantMap read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Preferences::decode(file.readAll()).value_or(QVariantMap());
}

inline void write(const QString &path, const QVariantMap &values)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(Preferences::encode(values));
}

inline void set(const QString &path, const QString &name, const QVariant &value)
{
    QVariantMap values = read(path);
    if (value.isValid())
        values.insert(name, value);
    else
        values.remove(name);
    write(path, values);
}

} // namespace StoredPreferences
