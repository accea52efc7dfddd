/*
 * Picks which remote announcement to show and stores user feedback in the hosted database.
 * fetchNextNotification reads up to ten active announcements, drops those already shown or of
 * unknown type, and returns the most urgent one. markNotificationAsShown records an ID in
 * preferences so the next fetch skips it. saveFeedback turns a rating or bug report into a row for
 * that kind's table, adds the install ID from InstallTracker and the app version, and inserts it.
 */
#include "backend/NotificationManager.h"

#include "backend/BackendClient.h"
#include "backend/InstallTracker.h"
#include "core/Log.h"
#include "stores/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The version getter returns empty when unknown, so feedback rows and log lines say "unknown"
// instead.
QString appVersion()
{
    const QString version = AppVersion::shortVersion();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

void logFailure(const QString &what, const BackendError &error)
{
    Log::write(QStringLiteral("❌ [NotificationManager] Failed to %1: %2").arg(what, error.description));
    Log::write(QStringLiteral("   Error Domain: ") + error.domain);
    Log::write(QStringLiteral("   Error Code: %1").arg(error.code));
    Log::write(QStringLiteral("   Error UserInfo: ") + error.userInfoText());
}

// What one kind of feedback stores and logs of its own; none for feedback that is not valid.
struct FeedbackRow
{
    QString table;
    QString kind; // as the log names it
    QJsonObject fields;
    QStringList logged;
};

std::optional<FeedbackRow> feedbackRow(const Feedback::Rating &rating)
{
    // Out-of-range stars such as 0 or 6 are logged and rejected before anything reaches the
    // backend.
    if (rating.stars < 1 || rating.stars > 5) {
        Log::write(QStringLiteral("❌ [NotificationManager] Invalid rating value: %1. Must be between 1 and 5.")
                       .arg(rating.stars));
        return std::nullopt;
    }
    FeedbackRow row{QStringLiteral("kestrum_reviews"),
                    QStringLiteral("rating"),
                    {{QStringLiteral("rating"), rating.stars}},
                    {QStringLiteral("   Rating: %1").arg(rating.stars),
                     QStringLiteral("   Review text: ") + rating.review.value_or(QStringLiteral("none"))}};
    // review_text is sent only when a review exists, while the log line above shows "none" for a
    // missing one.
    if (rating.review)
        row.fields.insert(QStringLiteral("review_text"), *rating.review);
    return row;
}

std::optional<FeedbackRow> feedbackRow(const Feedback::BugReport &report)
{
    // Whitespace-only descriptions count as empty; an accepted description is stored with its
    // original spacing.
    if (report.description.trimmed().isEmpty()) {
        Log::write(u"❌ [NotificationManager] Bug report description cannot be empty");
        return std::nullopt;
    }
    return FeedbackRow{QStringLiteral("kestrum_bugs"),
                       QStringLiteral("bug report"),
                       {{QStringLiteral("description"), report.description}},
                       {QStringLiteral("   Description: ") + report.description}};
}

} // namespace

NotificationManager::NotificationManager(NotificationManagerSetup setup, QObject *parent)
    : QObject(parent)
    , m_setup(setup)
{
}

QSet<qint64> NotificationManager::shownNotificationIds() const
{
    QSet<qint64> ids;
    // A single element of another type, such as a string, empties the whole set, so every
    // announcement becomes eligible again.
    for (const QVariant &element : m_setup.preferences.value(PreferenceKey::ShownNotificationIds).toList()) {
        if (element.typeId() != QMetaType::LongLong)
            return {};
        ids.insert(element.toLongLong());
    }
    return ids;
}

void NotificationManager::markNotificationAsShown(qint64 id)
{
    // Duplicates collapse in the set, so marking an ID twice stores it once. The list is rewritten
    // whole, in the set's iteration order.
    QSet<qint64> ids = shownNotificationIds();
    ids.insert(id);
    QVariantList list;
    for (const qint64 shown : std::as_const(ids))
        list.append(shown);
    m_setup.preferences.setValue(PreferenceKey::ShownNotificationIds, list);
    Log::write(QStringLiteral("✅ [NotificationManager] Marked notification %1 as shown").arg(id));
}

QCoro::Task<std::optional<AppNotification>> NotificationManager::fetchNextNotification()
{
    SelectQuery query;
    // Only the ten newest active announcements are examined, so an unseen one behind ten newer
    // rows is not offered.
    query.equalTo = {{QStringLiteral("active"), true}};
    query.orderDescendingNullsLast = QStringLiteral("created_at");
    query.limit = 10;
    const BackendResult result = co_await m_setup.backend.select(QStringLiteral("kestrum_notifications"), query);
    if (!result.ok()) {
        Log::write(QStringLiteral("❌ [NotificationManager] Error checking notifications: ") + result.error->printed());
        co_return std::nullopt;
    }
    const auto decoded = decodeNotifications(result.body);
    if (const DecodingError *error = std::get_if<DecodingError>(&decoded)) {
        Log::write(QStringLiteral("❌ [NotificationManager] Error checking notifications: ") + error->printed());
        Log::write(QStringLiteral("❌ [NotificationManager] Decoding error details: ") + error->context());
        Log::write(error->detailLine());
        co_return std::nullopt;
    }

    const QSet<qint64> shown = shownNotificationIds();
    QList<AppNotification> candidates;
    for (const AppNotification &n : std::get<QList<AppNotification>>(decoded)) {
        // Announcements of an unrecognised type are skipped just like shown ones.
        if (!shown.contains(n.id) && n.type != AppNotification::Type::unknown)
            candidates.append(n);
    }
    // Lower priority() values come first, and among equal priorities the newer createdAt comes
    // first. stable_sort keeps the server's order for full ties. For example, priorities 2 and 1
    // put the 1 first whatever their dates.
    std::stable_sort(candidates.begin(), candidates.end(), [](const AppNotification &a, const AppNotification &b) {
        if (a.priority() != b.priority())
            return a.priority() < b.priority();
        return a.createdAt > b.createdAt;
    });

    Log::write(u"✅ [NotificationManager] Sorted notifications by priority");
    QStringList printed;
    for (const AppNotification &n : std::as_const(candidates))
        printed.append(n.printed());
    Log::write(u'[' + printed.join(QStringLiteral(", ")) + u']');
    Log::write(u"----");
    if (candidates.isEmpty())
        co_return std::nullopt;
    co_return candidates.first();
}

QCoro::Task<bool> NotificationManager::saveFeedback(Feedback feedback)
{
    // std::visit calls the feedbackRow overload that matches the held alternative. nullopt means
    // validation failed, and nothing is sent.
    std::optional<FeedbackRow> row = std::visit([](const auto &content) { return feedbackRow(content); },
                                                feedback.content);
    if (!row)
        co_return false;
    // getInstallID creates and stores an ID if none exists yet, so feedback sent before the first
    // tracked launch still carries one.
    const QString id = m_setup.installTracker.getInstallID();
    row->fields.insert(QStringLiteral("app_version"), appVersion());
    row->fields.insert(QStringLiteral("install_id"), id);
    row->fields.insert(QStringLiteral("platform"), QStringLiteral("linux"));
    // notification_id is added only when the feedback answers an announcement.
    if (feedback.notificationId)
        row->fields.insert(QStringLiteral("notification_id"), *feedback.notificationId);

    Log::write(QStringLiteral("📤 [NotificationManager] Saving %1 to database...").arg(row->kind));
    for (const QString &line : std::as_const(row->logged))
        Log::write(line);
    Log::write(QStringLiteral("   App Version: ") + appVersion());
    Log::write(QStringLiteral("   Install ID: ") + id);
    const BackendResult result = co_await m_setup.backend.insert(row->table, row->fields);
    if (!result.ok()) {
        logFailure(QStringLiteral("save ") + row->kind, *result.error);
        co_return false;
    }
    // The kind is capitalised for this line, so "bug report" becomes "Bug report". Both kinds are
    // non-empty, which keeps first(1) valid.
    Log::write(QStringLiteral("✅ [NotificationManager] %1%2 saved successfully")
                   .arg(row->kind.first(1).toUpper(), row->kind.sliced(1)));
    co_return true;
}
