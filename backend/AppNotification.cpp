/*
 * Decodes a JSON array of app announcements into AppNotification values, or into a single
 * DecodingError carrying a kind, a coding path and a description. decodeNotifications checks each
 * row field by field. mismatch and kindOf turn a value of the wrong kind into an error, and
 * parseInternetDate reads the creation time. The first bad field ends the whole decode, so no
 * partial list is returned. The other members turn a notification's type, and an error, into the
 * fixed texts printed for them.
 */
#include "backend/AppNotification.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

struct Field
{
    const char *key;
    bool optional;
};

// The key stays empty: the path alone places a wrong kind, and the path already ends in the key.
DecodingError mismatch(const QString &path, const QString &typeName, const QString &found)
{
    return {DecodingError::Kind::TypeMismatch, typeName, {}, path,
            QStringLiteral("Expected to decode %1 but found %2 instead.").arg(typeName, found)};
}

// Undefined falls into the default case along with null, so a missing value and a null value read
// alike in messages.
QString kindOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("a dictionary");
    default: return QStringLiteral("null");
    }
}

} // namespace

QString AppNotification::typeText() const
{
    // These are the wire names. typeFromText finds a type by walking these cases, so a new type
    // needs a case here and an entry in its list.
    switch (type) {
    case Type::bugReport: return QStringLiteral("bug_report");
    case Type::appUpdateForced: return QStringLiteral("app_update_forced");
    case Type::appUpdateInfo: return QStringLiteral("app_update_info");
    case Type::promotions: return QStringLiteral("promotions");
    case Type::rating: return QStringLiteral("rating");
    case Type::unknown: break;
    }
    return QStringLiteral("unknown");
}

// Text that names no known type gives Type::unknown rather than an error, so a row with an
// unlisted type still decodes.
AppNotification::Type AppNotification::typeFromText(const QString &text)
{
    for (Type type : {Type::bugReport, Type::appUpdateForced, Type::appUpdateInfo, Type::promotions, Type::rating}) {
        AppNotification probe;
        probe.type = type;
        if (probe.typeText() == text)
            return type;
    }
    return Type::unknown;
}

int AppNotification::priority() const
{
    // Smaller numbers go to the more pressing kinds, from a forced update at 0 to a rating request
    // at 4. Unknown types get the int maximum, above every known one.
    switch (type) {
    case Type::appUpdateForced: return 0;
    case Type::bugReport: return 1;
    case Type::appUpdateInfo: return 2;
    case Type::promotions: return 3;
    case Type::rating: return 4;
    case Type::unknown: break;
    }
    return std::numeric_limits<int>::max();
}

QString AppNotification::printed() const
{
    // The creation time is shown in UTC with milliseconds, whatever offset it was parsed with.
    return QStringLiteral("AppNotification(id: %1, created_at: %2, type: %3, title: \"%4\")")
        .arg(id)
        .arg(createdAt.toUTC().toString(Qt::ISODateWithMs), typeText(), title);
}

QString DecodingError::context() const
{
    return QStringLiteral("Context(codingPath: [%1], debugDescription: \"%2\", underlyingError: nil)")
        .arg(codingPath, debugDescription);
}

QString DecodingError::printed() const
{
    // A missing key and a null value share one sentence; every other kind, corrupted data
    // included, gets the format sentence.
    switch (kind) {
    case Kind::KeyNotFound:
    case Kind::ValueNotFound:
        return QStringLiteral("The data couldn't be read because it is missing.");
    default:
        return QStringLiteral("The data couldn't be read because it isn't in the correct format.");
    }
}

QString DecodingError::detailLine() const
{
    switch (kind) {
    case Kind::TypeMismatch: return QStringLiteral("   Type mismatch: expected %1, context: %2").arg(typeName, context());
    case Kind::ValueNotFound: return QStringLiteral("   Value not found: %1, context: %2").arg(typeName, context());
    case Kind::KeyNotFound: return QStringLiteral("   Missing key: %1, context: %2").arg(key, context());
    case Kind::DataCorrupted: return QStringLiteral("   Data corrupted: %1").arg(context());
    }
    // Reached only for a kind value outside the four cases above.
    return QStringLiteral("   Unknown decoding error");
}

std::optional<QDateTime> parseInternetDate(const QString &text)
{
    // RFC 3339 only: a "T" between date and time and a zone, which Qt's ISO parser would not insist on.
    static const QRegularExpression whole(QStringLiteral(
        "\\A\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})\\z"));
    static const QRegularExpression fractional(QStringLiteral(
        "\\A\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d+(Z|[+-]\\d{2}:\\d{2})\\z"));
    // The patterns check the shape only. A month or hour out of range passes them and is caught by
    // the invalid result below.
    if (!whole.match(text).hasMatch() && !fractional.match(text).hasMatch())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The result is stored in UTC: a time written as 10:00:00+02:00 comes back as 08:00:00Z.
    return time.isValid() ? std::optional(time.toUTC()) : std::nullopt;
}

std::variant<QList<AppNotification>, DecodingError> decodeNotifications(const QByteArray &json)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A syntax error ends the decode with one DataCorrupted error and an empty coding path, before
    // any row is read.
    if (parseError.error != QJsonParseError::NoError)
        return DecodingError{DecodingError::Kind::DataCorrupted, {}, {}, {},
                             QStringLiteral("The given data was not valid JSON.")};
    if (!document.isArray())
        return mismatch({}, QStringLiteral("Array<AppNotification>"), QStringLiteral("a dictionary"));

    QList<AppNotification> notifications;
    const QJsonArray rows = document.array();
    // Rows are decoded in array order and appended in that same order.
    for (qsizetype index = 0; index < rows.size(); ++index) {
        // Both placeholders take the index, so the third row's path reads "Index 2" with intValue
        // 2.
        const QString rowPath = QStringLiteral("_JSONKey(stringValue: \"Index %1\", intValue: %1)").arg(index);
        if (!rows[index].isObject())
            return mismatch(rowPath, QStringLiteral("Dictionary<String, Any>"), kindOf(rows[index]));
        const QJsonObject row = rows[index].toObject();
        const auto path = [&](const char *key) {
            return rowPath + QStringLiteral(", CodingKeys(stringValue: \"%1\")").arg(QLatin1String(key));
        };
        // Present and not null, or the matching error.
        const auto required = [&](const char *key, const QString &typeName) -> std::optional<DecodingError> {
            // A missing key is reported at the row's path, while a null value is reported at the
            // key's own path.
            if (!row.contains(QLatin1String(key)))
                return DecodingError{DecodingError::Kind::KeyNotFound, {}, QLatin1String(key), rowPath,
                                     QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key))};
            if (row.value(QLatin1String(key)).isNull())
                return DecodingError{DecodingError::Kind::ValueNotFound, typeName, {}, path(key),
                                     QStringLiteral("Expected %1 value but found null instead.").arg(typeName)};
            return std::nullopt;
        };

        AppNotification n;
        // Fields are checked in a fixed order: id, created_at, active, title, description, type. A
        // row with several faults reports the first of these.
        if (auto error = required("id", QStringLiteral("Int64")))
            return *error;
        const QJsonValue id = row.value(QStringLiteral("id"));
        // Only an integral number passes. toVariant gives a LongLong for 42 but a double for 42.5,
        // and the latter is reported as a mismatch that found "number".
        if (!id.isDouble() || id.toVariant().typeId() != QMetaType::LongLong)
            return mismatch(path("id"), QStringLiteral("Int64"), kindOf(id));
        n.id = id.toInteger();

        if (auto error = required("created_at", QStringLiteral("String")))
            return *error;
        const QJsonValue created = row.value(QStringLiteral("created_at"));
        if (!created.isString())
            return mismatch(path("created_at"), QStringLiteral("String"), kindOf(created));
        // A string that is not an RFC 3339 time is reported as DataCorrupted, with the raw text in
        // the description, rather than as a type mismatch.
        const std::optional<QDateTime> createdAt = parseInternetDate(created.toString());
        if (!createdAt)
            return DecodingError{DecodingError::Kind::DataCorrupted, {}, {}, path("created_at"),
                                 QStringLiteral("Invalid date format: ") + created.toString()};
        n.createdAt = *createdAt;

        if (auto error = required("active", QStringLiteral("Bool")))
            return *error;
        if (!row.value(QStringLiteral("active")).isBool())
            return mismatch(path("active"), QStringLiteral("Bool"), kindOf(row.value(QStringLiteral("active"))));
        n.active = row.value(QStringLiteral("active")).toBool();

        for (const auto &[key, target] : {std::pair{"title", &n.title}, std::pair{"description", &n.description}}) {
            if (auto error = required(key, QStringLiteral("String")))
                return *error;
            const QJsonValue value = row.value(QLatin1String(key));
            if (!value.isString())
                return mismatch(path(key), QStringLiteral("String"), kindOf(value));
            *target = value.toString();
        }

        if (auto error = required("type", QStringLiteral("String")))
            return *error;
        const QJsonValue type = row.value(QStringLiteral("type"));
        if (!type.isString())
            return mismatch(path("type"), QStringLiteral("String"), kindOf(type));
        n.type = AppNotification::typeFromText(type.toString());

        for (const auto &[key, target] : {std::pair{"image", &n.image}, std::pair{"action_text", &n.actionText},
                                          std::pair{"back_link", &n.backLink},
                                          std::pair{"submit_message", &n.submitMessage}}) {
            const QJsonValue value = row.value(QLatin1String(key));
            // An absent or null optional field leaves n's member as it was default-constructed;
            // only a present value that is not a string fails.
            if (value.isUndefined() || value.isNull())
                continue;
            if (!value.isString())
                return mismatch(path(key), QStringLiteral("String"), kindOf(value));
            *target = value.toString();
        }
        const QJsonValue dismissable = row.value(QStringLiteral("dismissable"));
        // The same rule as for the optional strings: only a present, non-null value that is not a
        // bool is an error.
        if (!dismissable.isUndefined() && !dismissable.isNull()) {
            if (!dismissable.isBool())
                return mismatch(path("dismissable"), QStringLiteral("Bool"), kindOf(dismissable));
            n.dismissable = dismissable.toBool();
        }
        notifications.append(n);
    }
    return notifications;
}
