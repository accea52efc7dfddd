/*
 * Keeps the history of stopped ports in the preferences as compact JSON, and mirrors it in
 * m_records for the view. Every change, the initial load included, goes through changeStored. It
 * decodes the stored list inside Preferences::update, applies the change, cuts the list to
 * maxRecords and writes it back, then emits recordsChanged. addRecord only queues its change onto
 * the object's thread. Times are kept as doubles counting seconds since 2001.
 */
#include "stores/KilledPortHistory.h"

#include "core/Clock.h"
#include "stores/Preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMetaObject>

#include <cmath>

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double referenceDateOffset = 978307200.0;
// The millisecond form lets secondsSince2001Of subtract in exact integers.
constexpr qint64 referenceDateOffsetMs = 978307200000;

// A JSON number becomes a qint64 only if it is whole: 8080.0 gives 8080, while 80.5 gives none.
// The ±9.2e18 bound keeps the cast inside qint64's range, whose maximum is about 9.22e18.
std::optional<qint64> exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    const double d = value.toDouble();
    if (std::trunc(d) != d || d < -9.2e18 || d > 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(d);
}

} // namespace

QDateTime KilledPortRecord::timestamp() const
{
    // The result is rounded to the nearest millisecond: secondsSince2001 0.0 gives 978307200000
    // ms, which is 2001-01-01 UTC.
    return QDateTime::fromMSecsSinceEpoch(std::llround((secondsSince2001 + referenceDateOffset) * 1000.0), Qt::UTC);
}

QString KilledPortRecord::id() const
{
    // Whole values get ".0": pid 42, port 3000 at secondsSince2001 0 gives "42-3000-978307200.0".
    QString seconds = QString::number(secondsSince2001 + referenceDateOffset, 'f', QLocale::FloatingPointShortest);
    if (!seconds.contains(u'.'))
        seconds += QStringLiteral(".0");
    return QStringLiteral("%1-%2-%3").arg(pid).arg(port).arg(seconds);
}

double KilledPortRecord::secondsSince2001Of(const QDateTime &time)
{
    // Milliseconds are subtracted before dividing, so 2001-01-01 00:00:01.500 UTC gives exactly
    // 1.5.
    return static_cast<double>(time.toMSecsSinceEpoch() - referenceDateOffsetMs) / 1000.0;
}

KilledPortHistory::KilledPortHistory(Preferences &preferences, const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_clock(clock ? *clock : Clock::system())
{
    // Loading also writes the list back, which trims a stored list longer than maxRecords.
    loadHistory();
}

QVariantList KilledPortHistory::recordsForView() const
{
    QVariantList list;
    list.reserve(m_records.size());
    for (const KilledPortRecord &record : m_records)
        list.append(QVariant::fromValue(record));
    return list;
}

void KilledPortHistory::setRecords(const QList<KilledPortRecord> &records)
{
    changeStored([&records](const QList<KilledPortRecord> &) { return records; });
}

void KilledPortHistory::addRecord(const PortInfo &port)
{
    // The time is taken on the caller's thread when addRecord is called, not later when the queued
    // change runs.
    const KilledPortRecord record{port.command, port.pid, port.port, port.rawLine,
                                  KilledPortRecord::secondsSince2001Of(m_clock.now())};
    QMetaObject::invokeMethod(
        this,
        [this, record] {
            changeStored([&record](QList<KilledPortRecord> records) {
                // Prepending keeps the list newest first, so the trim in changeStored drops the
                // oldest records from the end.
                records.prepend(record);
                return records;
            });
        },
        Qt::QueuedConnection);
}

void KilledPortHistory::changeStored(const std::function<QList<KilledPortRecord>(QList<KilledPortRecord>)> &change)
{
    QList<KilledPortRecord> records;
    m_preferences.update(PreferenceKey::KilledPortHistory, [&](const QVariant &stored) {
        // No data (the default) fails to decode just as damaged data does: either way the list starts empty.
        records = change(decode(stored.toByteArray()).value_or(QList<KilledPortRecord>{}));
        // A longer list (written by hand or by another build) is cut here, not rewritten whole on every kill.
        if (records.size() > maxRecords)
            records = records.first(maxRecords);
        return QVariant(encode(records));
    });
    // Stored data that cannot be decoded is replaced by what the change made of an empty list.
    m_records = records;
    Q_EMIT recordsChanged();
}

void KilledPortHistory::loadHistory()
{
    changeStored([](QList<KilledPortRecord> records) { return records; });
}

QByteArray KilledPortHistory::encode(const QList<KilledPortRecord> &records)
{
    QJsonArray array;
    for (const KilledPortRecord &record : records) {
        array.append(QJsonObject{
            {QStringLiteral("command"), record.command},
            {QStringLiteral("pid"), record.pid},
            {QStringLiteral("port"), record.port},
            {QStringLiteral("pathDetails"), record.pathDetails},
            {QStringLiteral("timestamp"), record.secondsSince2001},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<KilledPortRecord>> KilledPortHistory::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Malformed JSON, or any top level other than an array, rejects the whole stored value.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;

    QList<KilledPortRecord> records;
    for (const QJsonValue &item : document.array()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject object = item.toObject();
        const QJsonValue command = object.value(QStringLiteral("command"));
        const std::optional<qint64> pid = exactInteger(object.value(QStringLiteral("pid")));
        const std::optional<qint64> port = exactInteger(object.value(QStringLiteral("port")));
        const QJsonValue pathDetails = object.value(QStringLiteral("pathDetails"));
        const QJsonValue timestamp = object.value(QStringLiteral("timestamp"));
        // The timestamp may be any JSON number, while pid and port must be whole.
        if (!command.isString() || !pid || !port || !pathDetails.isString() || !timestamp.isDouble())
            return std::nullopt;
        records.append({command.toString(), *pid, *port, pathDetails.toString(), timestamp.toDouble()});
    }
    return records;
}
