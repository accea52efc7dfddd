#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

#include <functional>

class Preferences;

// Port numbers the user watches: they hear when one stops listening and when it listens again. Stored as one
// array of integers from 1 to 65535; any other entry, or a repeated one, is passed over. Kept by number, not by
// process, so a watch outlives a restart of whatever listens there.
class WatchedPorts : public QObject
{
    Q_OBJECT

public:
    explicit WatchedPorts(Preferences &preferences, QObject *parent = nullptr);

    // A number from 1 to 65535.
    [[nodiscard]] static bool isPort(qint64 number);
    // The ports a stored value holds, in stored order; none when it is no list.
    [[nodiscard]] static QList<qint64> fromStored(const QVariant &stored);

    [[nodiscard]] QList<qint64> ports() const;
    [[nodiscard]] bool isWatched(qint64 port) const;
    // A number that is no port changes nothing.
    void setWatched(qint64 port, bool watched);
    void toggle(qint64 port);

Q_SIGNALS:
    // The stored list changed through the preferences this reads.
    void changed();

private:
    // Stores the port as `next` says from whether it is watched now; nothing is written when that stays.
    void change(qint64 port, const std::function<bool(bool watched)> &next);

    Preferences &m_preferences;
};
