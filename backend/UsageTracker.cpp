/*
 * Keeps the installs row's last_seen and usage fields current after launch. updateLastSeen
 * collects changed values from any thread and debounces them onto this object's thread.
 * performUpdate then checks connectivity and confirms the row through recordExists. It either
 * updates the given fields with retries or asks InstallTracker to create the row.
 * incrementPortsKilled changes only the local counter, which a later full update sends, and
 * updateRecentlyQuit is a single update of the quit time.
 */
#include "backend/UsageTracker.h"

#include "backend/BackendClient.h"
#include "backend/InstallTracker.h"
#include "core/Log.h"
#include "core/Sleep.h"
#include "platform/XdgAutostart.h"
#include "stores/Preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace {

// This gives three attempts in all. The waits before the second and third are 1 s and 2 s, taken
// from the attempt index.
constexpr int retries = 2;
constexpr int attempts = retries + 1;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void logUnderlying(const BackendError &error)
{
    if (const std::optional<QString> underlying = error.underlyingDescription())
        Log::write(QStringLiteral("      Underlying Error: ") + *underlying);
}

} // namespace

UsageTracker::UsageTracker(UsageTrackerSetup setup, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
}

bool UsageTracker::isNetworkError(const BackendError &error)
{
    // Only URL-loading errors with one of these five codes count as transient; any other domain or
    // code ends the retry loops.
    if (!error.isUrlError())
        return false;
    switch (error.code) {
    case BackendError::NetworkConnectionLost:
    case BackendError::TimedOut:
    case BackendError::NotConnectedToInternet:
    case BackendError::CannotConnectToHost:
    case BackendError::CannotFindHost:
        return true;
    default:
        return false;
    }
}

QString UsageTracker::internetDate(const QDateTime &time)
{
    // Unlike InstallTracker::dateText, this is the ISO 8601 form with a literal Z. It is used for
    // last_seen and recently_quit.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

qint64 UsageTracker::incrementPortsKilled()
{
    // Reads, adds one and stores back, returning the new count: 41 stored gives 42. Nothing is
    // sent from here.
    const qint64 old = m_setup.preferences.integer(PreferenceKey::AppPortsKilled);
    m_setup.preferences.setValue(PreferenceKey::AppPortsKilled, old + 1);
    Log::write(QStringLiteral("🔢 [UsageTracker] Ports killed incremented: %1 → %2").arg(old).arg(old + 1));
    return old + 1;
}

void UsageTracker::updateLastSeen(std::optional<qint64> portsKilled, std::optional<bool> notificationsEnabled,
                                  std::optional<bool> launchAtLogin)
{
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        // Only provided fields overwrite pending ones. Two calls within one interval, one with
        // ports and one with notifications, are sent together, and a later value for the same
        // field replaces an earlier one.
        if (portsKilled)
            m_accumulated.portsKilled = portsKilled;
        if (notificationsEnabled)
            m_accumulated.notificationsEnabled = notificationsEnabled;
        if (launchAtLogin)
            m_accumulated.launchAtLogin = launchAtLogin;
        // A new generation cancels the pending task: it wakes, sees it is stale and sends nothing.
        generation = ++m_generation;
    }
    // The timer fires on the tracker's thread, so calls from any thread end up there.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // Each call restarts the wait, because only the timer of the latest generation passes
            // the check below. A burst of calls therefore yields one update, debounceInterval
            // after the last call.
            QTimer::singleShot(m_setup.debounceInterval, this, [this, generation] {
                Accumulated taken;
                {
                    std::lock_guard lock(m_mutex);
                    if (generation != m_generation)
                        return;
                    // Taking the values resets the pending set, so the next burst starts empty.
                    taken = std::exchange(m_accumulated, {});
                }
                performUpdate(taken.portsKilled, taken.notificationsEnabled, taken.launchAtLogin);
            });
        },
        Qt::AutoConnection);
}

QCoro::Task<> UsageTracker::performUpdate(std::optional<qint64> portsKilled, std::optional<bool> notificationsEnabled,
                                          std::optional<bool> launchAtLogin)
{
    QPointer<UsageTracker> self(this);
    // When offline, the values taken by the timer are dropped. updateFinished is still emitted so
    // anyone waiting is not left hanging.
    if (!m_setup.isConnected()) {
        Log::write(u"⚠️ [UsageTracker] No network connection, skipping usage tracking");
        Log::write(u"   Usage data will be synced on next app launch when network is available");
        Q_EMIT updateFinished();
        co_return;
    }

    const QString id = m_setup.installTracker.getInstallID();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Log::write(u"🔄 [UsageTracker] Updating last_seen...");
    Log::write(QStringLiteral("   Install ID: ") + id);
    Log::write(QStringLiteral("   Timestamp: ") + InstallTracker::dateText(now));
    // The local last-tracked time is written before any request, so it advances even if the update
    // later fails.
    m_setup.preferences.setValue(PreferenceKey::AppLastTracked, now);

    co_await sleepFor(std::chrono::milliseconds(100));
    if (!self)
        co_return;

    // Full mode is a call with no fields, as from a launch: every field is then read from
    // preferences and autostart and sent. If any field is given, only the given ones go out
    // besides last_seen.
    const bool fullMode = !portsKilled && !notificationsEnabled && !launchAtLogin;
    const qint64 ports = portsKilled.value_or(m_setup.preferences.integer(PreferenceKey::AppPortsKilled));
    const bool notifications =
        notificationsEnabled.value_or(m_setup.preferences.boolean(PreferenceKey::NotificationsEnabled));
    const bool launch = launchAtLogin.value_or(
        m_setup.autostart.isEnabled());

    Log::write(u"   Update Fields:");
    Log::write(u"      last_seen: always updated");
    if (fullMode) {
        Log::write(QStringLiteral("      ports_killed: %1").arg(ports));
        Log::write(QStringLiteral("      notifications_enabled: ") + boolText(notifications));
        Log::write(QStringLiteral("      launch_at_login: ") + boolText(launch));
    } else {
        if (portsKilled)
            Log::write(QStringLiteral("      ports_killed: %1 (provided)").arg(*portsKilled));
        if (notificationsEnabled)
            Log::write(QStringLiteral("      notifications_enabled: %1 (provided)").arg(boolText(*notificationsEnabled)));
        if (launchAtLogin)
            Log::write(QStringLiteral("      launch_at_login: %1 (provided)").arg(boolText(*launchAtLogin)));
    }

    Log::write(u"   🔍 Checking if record exists...");
    const std::optional<bool> exists = co_await recordExists(id);
    if (!self)
        co_return;
    // A missing row and an unknown answer both lead to trackInstall. Its upsert writes the whole
    // row with current values, so no separate update follows.
    if (!exists.value_or(false)) {
        Log::write(u"   📝 Record not found. Creating new record...");
        co_await m_setup.installTracker.trackInstall();
        if (self)
            Q_EMIT updateFinished();
        co_return;
    }

    Log::write(u"   📤 Updating existing record...");
    QJsonObject body{{QStringLiteral("last_seen"), internetDate(now)}};
    if (fullMode || portsKilled)
        body.insert(QStringLiteral("ports_killed"), ports);
    if (fullMode || notificationsEnabled)
        body.insert(QStringLiteral("notifications_enabled"), notifications);
    if (fullMode || launchAtLogin)
        body.insert(QStringLiteral("launch_at_login"), launch);

    // Only network errors are retried. For example, a timeout on attempt 0 logs 1/3 and continues,
    // and attempt 1 starts after a 1 s wait. Another timeout leads to attempt 2 after 2 s, and a
    // third timeout is logged as transient and ends the loop.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            Log::write(QStringLiteral("   🔄 [UsageTracker] Retry update attempt %1/%2 after %1s delay...")
                           .arg(attempt)
                           .arg(retries));
            co_await sleepFor(std::chrono::seconds(attempt));
            if (!self)
                co_return;
        }
        const BackendResult result = co_await m_setup.backend.update(QStringLiteral("kestrum_installs"), id, body);
        if (!self)
            co_return;
        if (result.ok()) {
            Log::write(u"   ✅ [UsageTracker] Record updated successfully");
            break;
        }
        const BackendError &error = *result.error;
        // The attempt bound stops the final attempt from continuing, so its failure is logged
        // below.
        if (isNetworkError(error) && attempt < attempts - 1) {
            Log::write(QStringLiteral("   ⚠️ [UsageTracker] Network error (attempt %1/%2): %3")
                           .arg(attempt + 1)
                           .arg(attempts)
                           .arg(error.description));
            continue;
        }
        if (isNetworkError(error)) {
            Log::write(QStringLiteral("   ⚠️ [UsageTracker] Network error after %1 attempts: %2")
                           .arg(attempts)
                           .arg(error.description));
            Log::write(u"      This is a transient network issue. The update will be retried on next app open.");
        } else {
            Log::write(QStringLiteral("   ❌ [UsageTracker] Failed to update record: ") + error.description);
            Log::write(QStringLiteral("      Error Domain: ") + error.domain);
            Log::write(QStringLiteral("      Error Code: %1").arg(error.code));
        }
        logUnderlying(error);
        break;
    }
    // Reached on success and on every failure; only the returns for a destroyed tracker skip the
    // signal.
    Q_EMIT updateFinished();
}

QCoro::Task<std::optional<bool>> UsageTracker::recordExists(QString id)
{
    QPointer<UsageTracker> self(this);
    // Yields true or false from the backend's answer. It yields nullopt only when the tracker is
    // destroyed mid-check, a result performUpdate never reads because it checks self first.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            Log::write(QStringLiteral("   🔄 Retry check attempt %1/%2...").arg(attempt).arg(retries));
            co_await sleepFor(std::chrono::seconds(attempt));
            if (!self)
                co_return std::nullopt;
        }
        SelectQuery query;
        query.columns = QStringLiteral("install_id");
        query.equalTo = {{QStringLiteral("install_id"), id}};
        query.limit = 1;
        const BackendResult result = co_await m_setup.backend.select(QStringLiteral("kestrum_installs"), query);
        if (!self)
            co_return std::nullopt;
        if (result.ok()) {
            const QJsonDocument document = QJsonDocument::fromJson(result.body);
            // Only a JSON array made entirely of objects counts as an answer, and an empty one
            // means no row. Any other body is retried like a network error and ends in false on
            // the last attempt.
            const bool rows = document.isArray()
                              && std::all_of(document.array().begin(), document.array().end(),
                                             [](const QJsonValue &v) { return v.isObject(); });
            if (rows) {
                const bool found = !document.array().isEmpty();
                Log::write(found ? QStringLiteral("   ✅ Record exists") : QStringLiteral("   ⚠️ Record not found"));
                co_return found;
            }
            if (attempt == attempts - 1)
                co_return false;
            continue;
        }
        const BackendError &error = *result.error;
        if (isNetworkError(error) && attempt < attempts - 1) {
            Log::write(QStringLiteral("   ⚠️ Network error checking existence (attempt %1/%2)").arg(attempt + 1).arg(attempts));
            continue;
        }
        // Any non-network error, or a network error on the last attempt, ends in false, and
        // performUpdate then creates the row.
        Log::write(QStringLiteral("   ⚠️ Failed to check if record exists: ") + error.description);
        co_return false;
    }
    co_return false;
}

QCoro::Task<bool> UsageTracker::updateRecentlyQuit()
{
    const QString id = m_setup.installTracker.getInstallID();
    const QJsonObject body{{QStringLiteral("recently_quit"), internetDate(QDateTime::currentDateTimeUtc())}};
    // One attempt with no connectivity check or retry; the result tells the caller whether the
    // backend accepted it.
    const BackendResult result = co_await m_setup.backend.update(QStringLiteral("kestrum_installs"), id, body);
    if (result.ok())
        Log::write(u"   ✅ [UsageTracker] recently_quit updated successfully");
    else
        Log::write(QStringLiteral("   ⚠️ [UsageTracker] Failed to update recently_quit: ") + result.error->printed());
    co_return result.ok();
}
