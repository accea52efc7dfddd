/*
 * Keeps the watched ports as one list of integers under a single preference key, reading it afresh
 * through fromStored on every query. Each change runs inside Preferences::update and decides on
 * the value stored at that moment. The preferences' valueChanged for this key is re-emitted as
 * changed().
 */
#include "stores/WatchedPorts.h"

#include "stores/Preferences.h"

namespace {

// Each port is stored as qint64, the only entry type fromStored reads back.
QVariantList toStored(const QList<qint64> &ports)
{
    QVariantList stored;
    stored.reserve(ports.size());
    for (const qint64 port : ports)
        stored.append(port);
    return stored;
}

} // namespace

WatchedPorts::WatchedPorts(Preferences &preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
{
    connect(&m_preferences, &Preferences::valueChanged, this, [this](const QString &key) {
        if (key == QLatin1String(PreferenceKeys::name(PreferenceKey::WatchedPorts)))
            Q_EMIT changed();
    });
}

bool WatchedPorts::isPort(qint64 number)
{
    constexpr qint64 highestPort = 65535;
    return number >= 1 && number <= highestPort;
}

QList<qint64> WatchedPorts::fromStored(const QVariant &stored)
{
    QList<qint64> ports;
    if (stored.typeId() != QMetaType::QVariantList)
        return ports;
    // A malformed entry costs only itself; the next change stores the list without it.
    for (const QVariant &entry : stored.toList()) {
        // Only LongLong entries count, so a number stored as a double, such as 8080.0, is skipped.
        if (entry.typeId() != QMetaType::LongLong)
            continue;
        const qint64 port = entry.toLongLong();
        if (isPort(port) && !ports.contains(port))
            ports.append(port);
    }
    return ports;
}

QList<qint64> WatchedPorts::ports() const
{
    return fromStored(m_preferences.value(PreferenceKey::WatchedPorts));
}

bool WatchedPorts::isWatched(qint64 port) const
{
    return ports().contains(port);
}

void WatchedPorts::setWatched(qint64 port, bool watched)
{
    change(port, [watched](bool) { return watched; });
}

void WatchedPorts::toggle(qint64 port)
{
    change(port, [](bool watched) { return !watched; });
}

void WatchedPorts::change(qint64 port, const std::function<bool(bool watched)> &next)
{
    if (!isPort(port))
        return;
    // Decided on the list as stored then, so a port another writer added meanwhile stays.
    m_preferences.update(PreferenceKey::WatchedPorts, [&](const QVariant &stored) {
        QList<qint64> ports = fromStored(stored);
        const bool watched = ports.contains(port);
        // setWatched(80, true) with 80 already listed hands back the stored value itself, so the
        // list is not rebuilt.
        if (next(watched) == watched)
            return stored;
        if (watched)
            ports.removeAll(port);
        else
            ports.append(port);
        return QVariant(toStored(ports));
    });
}
