/*
 * Keeps one row per installation in the installs table and gathers what goes into it. trackInstall
 * checks connectivity and gets the install ID through getInstallID. It stamps the first-install
 * time, collects version, OS, CPU and language facts, and takes the country from preferences or
 * from fetchCountry. It then upserts the row and reports the result through trackingFinished;
 * scheduleTracking only delays that call. The ID, install time, cached country and counters all
 * live in the setup's Preferences, so later launches and the other trackers read the same values.
 */
#include "backend/InstallTracker.h"

#include "backend/BackendClient.h"
#include "core/BoundedReply.h"
#include "core/Log.h"
#include "platform/SystemInfo.h"
#include "platform/XdgAutostart.h"
#include "stores/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace {

constexpr qsizetype maxCountryLength = 100;

// The version getters return empty when unknown, and this turns that into "unknown" so an empty
// string is never sent.
QString orUnknown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("unknown") : value;
}

} // namespace

InstallTracker::InstallTracker(InstallTrackerSetup setup, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
}

QString InstallTracker::dateText(const QDateTime &time)
{
    // Converting to UTC first is what makes the fixed " +0000" suffix correct whatever time spec
    // the input has.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

void InstallTracker::scheduleTracking(double delaySeconds)
{
    // Seconds are rounded to whole milliseconds: 1.5 gives 1500 ms and 0.0004 gives 0. The timer
    // uses this object as its context, so if the tracker is destroyed first the lambda never runs.
    QTimer::singleShot(std::chrono::milliseconds(qRound64(delaySeconds * 1000)), this, [this] { trackInstall(); });
}

QString InstallTracker::getInstallID()
{
    // A stored non-empty ID is reused on every call, so all rows and feedback from this
    // installation share one ID. Only an empty or absent value produces a new one.
    const QString stored = m_setup.preferences.string(PreferenceKey::AppInstallID);
    if (!stored.isEmpty())
        return stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_setup.preferences.setValue(PreferenceKey::AppInstallID, id);
    return id;
}

QString InstallTracker::detectCPUArchitecture()
{
    // Both inputs come from the setup, so classification can be given a chosen machine name and
    // cpuinfo text. The log shows the raw machine name beside the result.
    const QString machine = m_setup.machineName();
    const QString result = SystemInfo::classifyCpu(machine, m_setup.cpuinfo());
    Log::write(QStringLiteral("   🔧 [InstallTracker] Detected CPU: %1 → %2").arg(machine, result));
    return result;
}

QCoro::Task<std::optional<QString>> InstallTracker::fetchCountry()
{
    // StrictMode rejects malformed text instead of guessing, so a malformed URL fails the origin
    // check below.
    const QUrl base(m_setup.geolocationUrl, QUrl::StrictMode);
    // The answer places the user: over TLS, or to this machine, as for the backend.
    if (m_setup.geolocationUrl.isEmpty() || !BackendClient::isUsableOrigin(base)) {
        Log::write(u"   ⚠️ [InstallTracker] Invalid URL for country fetch");
        co_return std::nullopt;
    }
    QUrl url = base;
    // Trailing slashes are stripped before the suffix is added. A path of "/geo//" becomes
    // "/geo/json/", and an empty path becomes "/json/", never with a double slash.
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QStringLiteral("/json/"));
    Log::write(QStringLiteral("   🌐 [InstallTracker] Fetching country from: ") + url.toString());

    // The request races a timer; whichever ends first wins and the other is dropped.
    QNetworkAccessManager network;
    // The body is capped at 1024 × 1024 bytes, and the read gives up after countryTimeout, which
    // is 5000 ms by default.
    const BoundedReply answer = co_await readBounded(network.get(QNetworkRequest(url)), m_setup.countryTimeout,
                                                     1024 * 1024);
    QNetworkReply *reply = answer.reply.get();
    const QByteArray &body = answer.body;

    if (answer.timedOut) {
        Log::write(QStringLiteral("   ⏱️ [InstallTracker] Country fetch timed out after %1 seconds")
                       .arg(std::chrono::duration<double>(m_setup.countryTimeout).count()));
        co_return std::nullopt;
    }
    // An invalid status attribute means no HTTP response arrived, so the transport error is
    // logged. Any status that did arrive goes on to parsing.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        Log::write(QStringLiteral("   ❌ [InstallTracker] Failed to fetch country: ") + reply->errorString());
        Log::write(QStringLiteral("      URL Error Code: %1").arg(int(reply->error())));
        Log::write(QStringLiteral("      URL Error Description: ") + reply->errorString());
        co_return std::nullopt;
    }
    Log::write(QStringLiteral("   📡 [InstallTracker] Country API response status: %1").arg(status.toInt()));
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        Log::write(u"   ⚠️ [InstallTracker] Failed to parse country API response as JSON");
        co_return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue name = object.value(QStringLiteral("country_name"));
    const QJsonValue fallback = object.value(QStringLiteral("country"));
    // "country_name" wins. "country" is used only when the first is missing or not a string; if
    // neither is a string the result is empty and is rejected below.
    QString country = name.isString() ? name.toString() : fallback.isString() ? fallback.toString() : QString();
    // It is stored, logged and sent as it came: a runaway answer stops here, never mid-character.
    if (country.size() > maxCountryLength)
        country.truncate(country.at(maxCountryLength - 1).isHighSurrogate() ? maxCountryLength - 1 : maxCountryLength);
    if (country.isEmpty()) {
        Log::write(u"   ⚠️ [InstallTracker] Country not found in API response");
        co_return std::nullopt;
    }
    Log::write(QStringLiteral("   ✅ [InstallTracker] Country fetched: ") + country);
    co_return country;
}

QCoro::Task<> InstallTracker::trackInstall()
{
    // An offline launch ends here with false and writes nothing to preferences, so the ID and
    // timestamp wait for a later run.
    if (!m_setup.isConnected()) {
        Log::write(u"⚠️ [InstallTracker] No network connection, skipping install tracking");
        Log::write(u"   Install tracking will be retried on next app launch when network is available");
        Q_EMIT trackingFinished(false);
        co_return;
    }
    // Checked after each co_await: the tracker may be destroyed while a request is pending, and
    // then no member or signal may be touched.
    QPointer<InstallTracker> self(this);
    Preferences &prefs = m_setup.preferences;
    const QString id = getInstallID();
    // The first launch is detected by the missing install timestamp, not by the ID, because
    // feedback or usage updates may already have created the ID.
    const bool firstInstall = !prefs.contains(PreferenceKey::AppInstallTimestamp);
    Log::write(u"📊 [InstallTracker] Starting install tracking...");
    Log::write(QStringLiteral("   Install ID: ") + id);
    Log::write(QStringLiteral("   Is First Install: ") + (firstInstall ? "true" : "false"));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (firstInstall) {
        // Stored before any network work, so even if the upload fails, later launches count as
        // non-first.
        prefs.setValue(PreferenceKey::AppInstallTimestamp, now);
        Log::write(QStringLiteral("   ✅ First install timestamp set: ") + dateText(now));
    }

    const QString appVersion = orUnknown(AppVersion::shortVersion());
    const QString buildVersion = orUnknown(AppVersion::buildNumber());
    const QString osName = SystemInfo::osName();
    const QString osVersion = SystemInfo::osVersion();
    Log::write(QStringLiteral("   App Version: %1 (Build: %2)").arg(appVersion, buildVersion));
    Log::write(QStringLiteral("   OS: %1 %2").arg(osName, osVersion));
    const QString cpu = detectCPUArchitecture();
    Log::write(QStringLiteral("   CPU Architecture: ") + cpu);
    const QString language = SystemInfo::preferredLanguage();
    Log::write(QStringLiteral("   Language: ") + language);

    std::optional<QString> country;
    const QString cached = prefs.string(PreferenceKey::AppCountry);
    // The service is asked on the first launch or while no country is cached. Once an answer has
    // been cached, later launches reuse it.
    if (firstInstall || cached.isEmpty()) {
        Log::write(u"   🌍 Fetching country location...");
        country = co_await fetchCountry();
        // If the tracker is destroyed during the fetch, the row is dropped and trackingFinished is
        // not emitted.
        if (!self)
            co_return;
        if (country) {
            prefs.setValue(PreferenceKey::AppCountry, *country);
            Log::write(QStringLiteral("   ✅ Country fetched and cached: ") + *country);
        } else {
            Log::write(u"   ⚠️ Country fetch failed or returned nil");
        }
    } else {
        Log::write(QStringLiteral("   🌍 Using cached country: ") + cached);
        country = cached;
    }

    const qint64 portsKilled = prefs.integer(PreferenceKey::AppPortsKilled);
    const bool notifications = prefs.boolean(PreferenceKey::NotificationsEnabled);
    const bool launchAtLogin =
        m_setup.autostart.isEnabled();
    Log::write(u"   📈 User Metrics:");
    Log::write(QStringLiteral("      Ports Killed: %1").arg(portsKilled));
    Log::write(QStringLiteral("      Notifications Enabled: ") + (notifications ? "true" : "false"));
    Log::write(QStringLiteral("      Launch at Login: ") + (launchAtLogin ? "true" : "false"));

    // install_timestamp uses the stored first-install time, or now if no date can be read.
    // last_seen is always now.
    QJsonObject row{
        {QStringLiteral("install_id"), id},
        {QStringLiteral("platform"), QStringLiteral("Linux")},
        {QStringLiteral("app_version"), appVersion},
        {QStringLiteral("build_version"), buildVersion},
        {QStringLiteral("os_version"), osVersion},
        {QStringLiteral("os_name"), osName},
        {QStringLiteral("cpu_architecture"), cpu},
        {QStringLiteral("language"), language},
        {QStringLiteral("install_timestamp"),
         BackendClient::formatDate(prefs.date(PreferenceKey::AppInstallTimestamp).value_or(now))},
        {QStringLiteral("last_seen"), BackendClient::formatDate(now)},
        {QStringLiteral("ports_killed"), portsKilled},
        {QStringLiteral("notifications_enabled"), notifications},
        {QStringLiteral("launch_at_login"), launchAtLogin},
    };
    // When the fetch fails the key is left out rather than sent as null.
    if (country)
        row.insert(QStringLiteral("country"), *country);

    Log::write(u"   📤 Sending data to Supabase...");
    // UsageTracker calls trackInstall when its existence check finds no row, so this upsert is
    // also how that path creates the row.
    const BackendResult result = co_await m_setup.backend.upsert(QStringLiteral("kestrum_installs"), row);
    if (result.ok()) {
        Log::write((firstInstall ? QStringLiteral("✅ [InstallTracker] New app install tracked successfully: ")
                                 : QStringLiteral("✅ [InstallTracker] App launch tracked successfully: "))
                   + id);
    } else {
        const BackendError &error = *result.error;
        Log::write(QStringLiteral("❌ [InstallTracker] Failed to track app install: ") + error.description);
        Log::write(QStringLiteral("   Error Domain: ") + error.domain);
        Log::write(QStringLiteral("   Error Code: %1").arg(error.code));
        Log::write(QStringLiteral("   Error UserInfo: ") + error.userInfoText());
        if (const std::optional<QString> underlying = error.underlyingDescription())
            Log::write(QStringLiteral("   Underlying Error: ") + *underlying);
    }
    // If the tracker was destroyed during the upsert nothing is emitted; otherwise the signal
    // carries whether the backend accepted the row.
    if (self)
        Q_EMIT trackingFinished(result.ok());
}
