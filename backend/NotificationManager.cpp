#include "backend/NotificationManager.h"

#include "backend/BackendClient.h"
#include "backend/InstallTracker.h"
#include "core/Log.h"
#include "stores/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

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

} // namespace

NotificationManager::NotificationManager(NotificationManagerSetup setup, QObject *parent)
    : QObject(parent)
    , m_setup(setup)
{
}

QSet<qint64> NotificationManager::shownNotificationIds() const
{
    QSet<qint64> ids;
    for (const QVariant &element : m_setup.preferences.value(PreferenceKey::ShownNotificationIds).toList()) {
        if (element.typeId() != QMetaType::LongLong)
            return {};
        ids.insert(element.toLongLong());
    }
    return ids;
}

void NotificationManager::markNotificationAsShown(qint64 id)
{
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
        if (!shown.contains(n.id) && n.type != AppNotification::Type::unknown)
            candidates.append(n);
    }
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

QCoro::Task<bool> NotificationManager::saveRating(int rating, std::optional<QString> reviewText,
                                                  std::optional<qint64> notificationId)
{
    if (rating < 1 || rating > 5) {
        Log::write(QStringLiteral("❌ [NotificationManager] Invalid rating value: %1. Must be between 1 and 5.").arg(rating));
        co_return false;
    }
    const QString id = m_setup.installTracker.getInstallID();
    QJsonObject row{{QStringLiteral("rating"), rating},
                    {QStringLiteral("app_version"), appVersion()},
                    {QStringLiteral("install_id"), id},
                    {QStringLiteral("platform"), QStringLiteral("linux")}};
    if (reviewText)
        row.insert(QStringLiteral("review_text"), *reviewText);
    if (notificationId)
        row.insert(QStringLiteral("notification_id"), *notificationId);

    Log::write(u"📤 [NotificationManager] Saving rating to database...");
    Log::write(QStringLiteral("   Rating: %1").arg(rating));
    Log::write(QStringLiteral("   Review text: ") + reviewText.value_or(QStringLiteral("none")));
    Log::write(QStringLiteral("   App Version: ") + appVersion());
    Log::write(QStringLiteral("   Install ID: ") + id);
    const BackendResult result = co_await m_setup.backend.insert(QStringLiteral("kestrum_reviews"), row);
    if (!result.ok()) {
        logFailure(QStringLiteral("save rating"), *result.error);
        co_return false;
    }
    Log::write(u"✅ [NotificationManager] Rating saved successfully");
    co_return true;
}

QCoro::Task<bool> NotificationManager::saveBugReport(QString description, std::optional<qint64> notificationId)
{
    if (description.trimmed().isEmpty()) {
        Log::write(u"❌ [NotificationManager] Bug report description cannot be empty");
        co_return false;
    }
    const QString id = m_setup.installTracker.getInstallID();
    QJsonObject row{{QStringLiteral("description"), description},
                    {QStringLiteral("app_version"), appVersion()},
                    {QStringLiteral("install_id"), id},
                    {QStringLiteral("platform"), QStringLiteral("linux")}};
    if (notificationId)
        row.insert(QStringLiteral("notification_id"), *notificationId);

    Log::write(u"📤 [NotificationManager] Saving bug report to database...");
    Log::write(QStringLiteral("   Description: ") + description);
    Log::write(QStringLiteral("   App Version: ") + appVersion());
    Log::write(QStringLiteral("   Install ID: ") + id);
    const BackendResult result = co_await m_setup.backend.insert(QStringLiteral("kestrum_bugs"), row);
    if (!result.ok()) {
        logFailure(QStringLiteral("save bug report"), *result.error);
        co_return false;
    }
    Log::write(u"✅ [NotificationManager] Bug report saved successfully");
    co_return true;
}
