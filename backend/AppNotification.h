#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <limits>
#include <optional>
#include <variant>

// One announcement the maintainers published.
struct AppNotification
{
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString typeText READ typeText CONSTANT)

public:
    enum class Type { bugReport, appUpdateForced, appUpdateInfo, promotions, rating, unknown };
    Q_ENUM(Type)

    qint64 id = 0;
    QDateTime createdAt;
    bool active = false;
    QString title;
    QString description;
    Type type = Type::unknown;
    std::optional<QString> image;
    std::optional<bool> dismissable;
    std::optional<QString> actionText;
    std::optional<QString> backLink;
    std::optional<QString> submitMessage;

    [[nodiscard]] QString typeText() const;
    // Lower comes first; unknown announcements never come at all.
    [[nodiscard]] int priority() const;
    // One line for the log.
    [[nodiscard]] QString printed() const;

    [[nodiscard]] static Type typeFromText(const QString &text);
};

// Why a body did not decode, in the four kinds the log tells apart.
struct DecodingError
{
    enum class Kind { TypeMismatch, ValueNotFound, KeyNotFound, DataCorrupted };
    Kind kind = Kind::DataCorrupted;
    QString typeName; // for mismatches and missing values
    QString key;      // for missing keys
    QString codingPath;
    QString debugDescription;

    [[nodiscard]] QString context() const;
    [[nodiscard]] QString printed() const;
    [[nodiscard]] QString detailLine() const;
};

// The announcements of a select's body, all or nothing.
[[nodiscard]] std::variant<QList<AppNotification>, DecodingError> decodeNotifications(const QByteArray &json);
// An internet date-time, first without then with fractional seconds.
[[nodiscard]] std::optional<QDateTime> parseInternetDate(const QString &text);

Q_DECLARE_METATYPE(AppNotification)
