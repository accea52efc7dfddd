#pragma once

#include "core/PortInfo.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>


class Clock;
class Preferences;

// One stopped port, as the history keeps it.
struct KilledPortRecord
{
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString command MEMBER command CONSTANT)
    Q_PROPERTY(qint64 pid MEMBER pid CONSTANT)
    Q_PROPERTY(qint64 port MEMBER port CONSTANT)
    Q_PROPERTY(QString pathDetails MEMBER pathDetails CONSTANT)
    Q_PROPERTY(QDateTime timestamp READ timestamp CONSTANT)

public:
    QString command;
    qint64 pid = 0;
    qint64 port = 0;
    QString pathDetails;
    // Seconds since 2001-01-01 00:00:00 UTC, the stored form, kept exact.
    double secondsSince2001 = 0;

    [[nodiscard]] QDateTime timestamp() const;
    // "{pid}-{port}-{seconds since 1970}", the seconds in their shortest exact decimal with a point.
    [[nodiscard]] QString id() const;

    [[nodiscard]] static double secondsSince2001Of(const QDateTime &time);

    friend bool operator==(const KilledPortRecord &, const KilledPortRecord &) = default;
};

// The ports whose processes the user stopped, newest first, at most 200, kept in the preferences.
class KilledPortHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList records READ recordsForView NOTIFY recordsChanged)

public:
    static constexpr qsizetype maxRecords = 200;

    explicit KilledPortHistory(Preferences &preferences, const Clock *clock = nullptr, QObject *parent = nullptr);

    [[nodiscard]] const QList<KilledPortRecord> &records() const { return m_records; }
    [[nodiscard]] QVariantList recordsForView() const;
    // Every change is saved at once, made to the stored list as it is then (another writer's records stay).
    void setRecords(const QList<KilledPortRecord> &records);
    Q_INVOKABLE void clear() { setRecords({}); }

    // Records the port now; the insertion happens on this object's thread. Callable from any thread.
    void addRecord(const PortInfo &port);

    // The stored form: UTF-8 JSON, an array of records. Decoding is all or nothing.
    [[nodiscard]] static QByteArray encode(const QList<KilledPortRecord> &records);
    [[nodiscard]] static std::optional<QList<KilledPortRecord>> decode(const QByteArray &json);

Q_SIGNALS:
    void recordsChanged();

private:
    void loadHistory();
    // Applies `change` to the stored list under the preferences' lock, keeps the newest maxRecords and saves.
    void changeStored(const std::function<QList<KilledPortRecord>(QList<KilledPortRecord>)> &change);

    Preferences &m_preferences;
    const Clock &m_clock;
    QList<KilledPortRecord> m_records;
};

Q_DECLARE_METATYPE(KilledPortRecord)
