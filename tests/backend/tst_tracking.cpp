// Install and usage tracking against the local backend, with what lands in PostgreSQL read back.
#include "backend/BackendClient.h"
#include "backend/DeploymentConfig.h"
#include "backend/InstallTracker.h"
#include "backend/UsageTracker.h"
#include "platform/XdgAutostart.h"
#include "stores/Preferences.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestBackend.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Each case builds its own trackers through makeTrackers and reads the results back both from the
// log and from kestrum_installs through sql().
class TestTracking : public QObject
{
    Q_OBJECT

    TestBackend m_backend;
    QTemporaryDir m_dir;
    // Counts makeTrackers calls so each one gets a fresh subfolder, and preferences or autostart
    // files never carry over between cases.
    int m_case = 0;
    // Read through the isConnected lambdas on every check, so a case can switch connectivity
    // between calls.
    bool m_online = true;
    std::unique_ptr<FakeHttpServer> m_geolocation;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<XdgAutostart> m_autostart;
    std::unique_ptr<InstallTracker> m_install;
    std::unique_ptr<UsageTracker> m_usage;

    // Rebuilds everything: a geolocation server answering a fixed JSON after an optional delay,
    // preferences and an autostart path in a new folder, and a client with a 1500 ms limit. The
    // usage tracker takes the install tracker, so the install tracker must be created first.
    void makeTrackers(std::chrono::milliseconds geolocationDelay = {})
    {
        const QString folder = m_dir.filePath(QString::number(++m_case));
        m_geolocation = std::make_unique<FakeHttpServer>(
            FakeHttpServer::response(200, "application/json", "{\"ip\":\"192.0.2.1\",\"country_name\":\"Iceland\"}"),
            geolocationDelay);
        m_preferences = std::make_unique<Preferences>(folder + "/preferences.json");
        m_client = std::make_unique<BackendClient>(m_backend.config(), BackendLimits{1500ms, 1024 * 1024});
        m_autostart = std::make_unique<XdgAutostart>(folder + "/autostart/kestrum.desktop");

        m_install = std::make_unique<InstallTracker>(InstallTrackerSetup{
            .preferences = *m_preferences,
            .backend = *m_client,
            .autostart = *m_autostart,
            .isConnected = [this] { return m_online; },
            .geolocationUrl = m_geolocation->origin(),
        });
        m_usage = std::make_unique<UsageTracker>(UsageTrackerSetup{
            .preferences = *m_preferences,
            .backend = *m_client,
            .installTracker = *m_install,
            .autostart = *m_autostart,
            .isConnected = [this] { return m_online; },
        });
    }

    // The count() == 1 check covers a trackingFinished emitted inside trackInstall itself, as on
    // the offline path, where wait() would otherwise sit until its timeout.
    void track()
    {
        QSignalSpy finished(m_install.get(), &InstallTracker::trackingFinished);
        m_install->trackInstall();
        QVERIFY(finished.count() == 1 || finished.wait(20000));
    }

    // The spy is created only after the update calls, so this relies on updates finishing later.
    // Waiting 500 ms more and then checking the count again proves that several calls were folded
    // into exactly the expected number of updates.
    void waitForUpdate(int updates = 1)
    {
        QSignalSpy finished(m_usage.get(), &UsageTracker::updateFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), updates, 30000);
        QTest::qWait(500); // a second update would have fired by now: every call starts its own wait
        QCOMPARE(finished.count(), updates);
    }

    // Reads the given columns of this install's row, using the ID stored in preferences.
    QStringList row(const QString &columns) const
    {
        return m_backend.sql(QStringLiteral("select %1 from kestrum_installs where install_id = '%2'")
                                 .arg(columns, m_preferences->string(PreferenceKey::AppInstallID)));
    }

private Q_SLOTS:
    void init()
    {
        m_online = true;
        m_backend.fault({});
        m_backend.sql("delete from kestrum_installs");
        // Drains the backend's request log, so later checks see only this case's requests.
        m_backend.takeRequests();
    }

    void firstLaunchOfflineThenOnline()
    {
        makeTrackers();
        m_online = false;
        LogCapture log;
        track();
        QCOMPARE(log.lines(), (QStringList{"⚠️ [InstallTracker] No network connection, skipping install tracking",
                                           "   Install tracking will be retried on next app launch when network is available"}));
        // The offline launch stores neither an ID nor a timestamp, so the next online launch still
        // counts as a first install.
        QVERIFY(!m_preferences->contains(PreferenceKey::AppInstallID));
        QVERIFY(!m_preferences->contains(PreferenceKey::AppInstallTimestamp));
        QVERIFY(m_backend.takeRequests().isEmpty());

        m_online = true;
        // Set before going online, so the first tracked row carries ports_killed 4.
        m_preferences->setValue(PreferenceKey::AppPortsKilled, 4);
        track();
        const QString id = m_preferences->string(PreferenceKey::AppInstallID);
        // The generated ID must be an uppercase version-4 UUID.
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$").match(id).hasMatch());
        QVERIFY(log.lines().contains("   Is First Install: true"));
        QVERIFY(log.lines().contains("   ✅ Country fetched and cached: Iceland"));
        QCOMPARE(log.lines().last(), "✅ [InstallTracker] New app install tracked successfully: " + id);
        // The notifications switch was never touched: it is on, as the settings show it.
        QVERIFY(!m_preferences->contains(PreferenceKey::NotificationsEnabled));
        QVERIFY(log.lines().contains("      Notifications Enabled: true"));
        // A fresh install has recently_quit null, and launch_at_login is false with the new
        // autostart path.
        QCOMPARE(row("platform, country, ports_killed, notifications_enabled, launch_at_login, recently_quit is null"),
                 QStringList{"Linux|Iceland|4|t|f|t"});
        QCOMPARE(m_preferences->string(PreferenceKey::AppCountry), "Iceland");

        // The next launch is a known install and uses the cached country; the switch turned off is sent as off.
        log.clear();
        m_preferences->setValue(PreferenceKey::NotificationsEnabled, false);
        track();
        QCOMPARE(row("notifications_enabled"), QStringList{"f"});
        QVERIFY(log.lines().contains("   Is First Install: false"));
        QVERIFY(log.lines().contains("   🌍 Using cached country: Iceland"));
        // One geolocation request over two launches: the second launch used the cached country.
        QCOMPARE(m_geolocation->requests, 1);
        QCOMPARE(log.lines().last(), "✅ [InstallTracker] App launch tracked successfully: " + id);
        // Still one row: the known launch updated the install instead of adding another.
        QCOMPARE(row("count(*)"), QStringList{"1"});
    }

    void slowGeolocation()
    {
        // The 6 s delay exceeds the tracker's 5 s country limit; the install is still tracked,
        // with a null country that is not cached.
        makeTrackers(6s);
        LogCapture log;
        track();
        QVERIFY(log.lines().contains("   ⏱️ [InstallTracker] Country fetch timed out after 5 seconds"));
        QVERIFY(log.lines().contains("   ⚠️ Country fetch failed or returned nil"));
        QCOMPARE(row("country is null"), QStringList{"t"});
        QVERIFY(!m_preferences->contains(PreferenceKey::AppCountry));
    }

    void eventsFoldIntoOneUpdate()
    {
        makeTrackers();
        track();
        m_backend.takeRequests();
        LogCapture log;

        // A kill, a notifications switch and a login-item change: one update with all three.
        const qint64 total = m_usage->incrementPortsKilled();
        QCOMPARE(total, m_preferences->integer(PreferenceKey::AppPortsKilled));
        // Three calls, each providing one field, where nullopt means not provided; the check below
        // expects them merged into a single PATCH carrying ports 1, notifications false and login
        // true.
        m_usage->updateLastSeen(total, std::nullopt, std::nullopt);
        m_usage->updateLastSeen(std::nullopt, false, std::nullopt);
        m_usage->updateLastSeen(std::nullopt, std::nullopt, true);
        waitForUpdate();
        QCOMPARE(log.linesStartingWith("      "),
                 (QStringList{"      last_seen: always updated", "      ports_killed: 1 (provided)",
                              "      notifications_enabled: false (provided)", "      launch_at_login: true (provided)"}));
        QVERIFY(log.lines().contains("   ✅ Record exists"));
        QVERIFY(log.lines().contains("   ✅ [UsageTracker] Record updated successfully"));
        QCOMPARE(row("ports_killed, notifications_enabled, launch_at_login"), QStringList{"1|f|t"});
        QVERIFY(m_preferences->date(PreferenceKey::AppLastTracked).has_value());
        QCOMPARE(m_backend.takeRequests().filter("PATCH").size(), 1);

        // Two kills: the counter rises by two, one update sends the latest count.
        log.clear();
        // Each pass raises the counter (1→2, 2→3) and queues an update; the two updates fold, and
        // the one sent carries the latest value, 3.
        for (int kill = 0; kill < 2; ++kill) {
            const qint64 total = m_usage->incrementPortsKilled();
            QCOMPARE(total, m_preferences->integer(PreferenceKey::AppPortsKilled));
            m_usage->updateLastSeen(total, std::nullopt, std::nullopt);
        }
        waitForUpdate();
        QCOMPARE(log.linesStartingWith("🔢"), (QStringList{"🔢 [UsageTracker] Ports killed incremented: 1 → 2",
                                                          "🔢 [UsageTracker] Ports killed incremented: 2 → 3"}));
        QCOMPARE(log.linesStartingWith("      ports_killed"), QStringList{"      ports_killed: 3 (provided)"});
        QCOMPARE(row("ports_killed"), QStringList{"3"});

        // The panel opening while a partial update is pending keeps it partial; alone, it is a full update,
        // which reads the untouched notifications switch as on.
        log.clear();
        m_usage->updateLastSeen(std::nullopt, true, std::nullopt);
        m_usage->updateLastSeen(std::nullopt, std::nullopt, std::nullopt);
        waitForUpdate();
        QCOMPARE(log.linesStartingWith("      "), (QStringList{"      last_seen: always updated",
                                                             "      notifications_enabled: true (provided)"}));
        log.clear();
        // The full update sends launch_at_login false even though true was provided earlier, so
        // earlier provided values are not reused once an update completes.
        m_usage->updateLastSeen(std::nullopt, std::nullopt, std::nullopt);
        waitForUpdate();
        QCOMPARE(log.linesStartingWith("      "),
                 (QStringList{"      last_seen: always updated", "      ports_killed: 3",
                              "      notifications_enabled: true", "      launch_at_login: false"}));
    }

    void retriesAndFailures()
    {
        makeTrackers();
        track();
        LogCapture log;

        // Every update attempt times out: three attempts, waits of 1 and 2 seconds, then the transient lines.
        m_backend.fault({{"delay_ms", 3000}, {"count", 3}, {"method", "PATCH"}});
        QElapsedTimer timer;
        timer.start();
        m_usage->updateLastSeen(std::nullopt, std::nullopt, std::nullopt);
        waitForUpdate();
        QVERIFY(timer.elapsed() >= 2000 + 3 + 1000 + 2000);
        QCOMPARE(log.linesStartingWith("   ⚠️ [UsageTracker] Network error"),
                 (QStringList{"   ⚠️ [UsageTracker] Network error (attempt 1/3): The request timed out.",
                              "   ⚠️ [UsageTracker] Network error (attempt 2/3): The request timed out.",
                              "   ⚠️ [UsageTracker] Network error after 3 attempts: The request timed out."}));
        QCOMPARE(log.linesStartingWith("   🔄 [UsageTracker] Retry"),
                 (QStringList{"   🔄 [UsageTracker] Retry update attempt 1/2 after 1s delay...",
                              "   🔄 [UsageTracker] Retry update attempt 2/2 after 2s delay..."}));
        QVERIFY(log.lines().contains(
            "      This is a transient network issue. The update will be retried on next app open."));
        // The underlying error is printed once, for the final failure only.
        QCOMPARE(log.linesStartingWith("      Underlying Error: ").size(), 1);

        // A refusal is not retried.
        log.clear();
        // A 401 is a refusal: it is logged with domain and code, with no retry lines.
        m_backend.fault({{"status", 401}, {"method", "PATCH"}});
        m_usage->updateLastSeen(std::nullopt, true, std::nullopt);
        waitForUpdate();
        QVERIFY(log.linesStartingWith("   🔄 [UsageTracker] Retry").isEmpty());
        QCOMPARE(log.linesStartingWith("   ❌ [UsageTracker] Failed to update record: ").size(), 1);
        QVERIFY(log.lines().contains("      Error Domain: PostgREST"));
        QVERIFY(log.lines().contains("      Error Code: 401"));

        // No row for this install: the install upsert runs instead.
        log.clear();
        // With the row gone, the update's existence check finds nothing and the tracker creates
        // the record instead; the count of 1 proves it.
        m_backend.sql("delete from kestrum_installs");
        m_usage->updateLastSeen(std::nullopt, std::nullopt, std::nullopt);
        waitForUpdate();
        QVERIFY(log.lines().contains("   ⚠️ Record not found"));
        QVERIFY(log.lines().contains("   📝 Record not found. Creating new record..."));
        QCOMPARE(row("count(*)"), QStringList{"1"});
    }

    void offlineAndQuit()
    {
        makeTrackers();
        track();
        m_backend.takeRequests();
        LogCapture log;
        m_online = false;
        // Removed first, so the check below shows that the offline skip does not set it.
        m_preferences->remove(PreferenceKey::AppLastTracked);
        m_usage->updateLastSeen(std::nullopt, true, std::nullopt);
        waitForUpdate();
        QCOMPARE(log.lines(), (QStringList{"⚠️ [UsageTracker] No network connection, skipping usage tracking",
                                           "   Usage data will be synced on next app launch when network is available"}));
        QVERIFY(!m_preferences->contains(PreferenceKey::AppLastTracked));
        QVERIFY(m_backend.takeRequests().isEmpty());

        // Awaited directly while m_online is still false; the row read-back shows that
        // recently_quit was written anyway.
        QVERIFY(QCoro::waitFor(m_usage->updateRecentlyQuit()));
        QCOMPARE(log.lines().last(), "   ✅ [UsageTracker] recently_quit updated successfully");
        QCOMPARE(row("recently_quit > now() - interval '1 minute'"), QStringList{"t"});
    }

    void geolocationRule_data()
    {
        QTest::addColumn<QString>("url"); // empty: the loopback geolocation server
        QTest::addColumn<QString>("answered");
        QTest::addColumn<QString>("country"); // empty: none
        QTest::newRow("loopback") << "" << "Iceland" << "Iceland";
        // A plain http URL to a host other than the loopback server is rejected: no country, and
        // an Invalid URL log line.
        QTest::newRow("plain http to another host") << "http://geo.example.org" << "Iceland" << "";
        // A 150-character answer is cut to 100.
        QTest::newRow("long country") << "" << QString(150, u'x') << QString(100, u'x');
        // The appended characters each take two UTF-16 units, so a cut at 100 would split one; the
        // expected result drops them whole and keeps the 99 x's.
        QTest::newRow("a character across the limit")
            << "" << QString(99, u'x') + QStringLiteral("\U0001F1EE\U0001F1F8") << QString(99, u'x');
    }

    void geolocationRule()
    {
        QFETCH(QString, url);
        QFETCH(QString, answered);
        QFETCH(QString, country);
        FakeHttpServer server(FakeHttpServer::response(
            200, "application/json", QJsonDocument(QJsonObject{{"country_name", answered}}).toJson()));
        Preferences preferences(m_dir.filePath(QStringLiteral("country-%1.json").arg(++m_case)));
        // A client with a default config is enough, because only fetchCountry runs here.
        BackendClient backend(DeploymentConfig{});
        const XdgAutostart autostart(m_dir.filePath(QStringLiteral("country-%1.desktop").arg(m_case)));
        InstallTracker tracker(InstallTrackerSetup{
            .preferences = preferences,
            .backend = backend,
            .autostart = autostart,
            .isConnected = [] { return true; },
            .geolocationUrl = url.isEmpty() ? server.origin() : url,
        });
        LogCapture log;
        const std::optional<QString> fetched = QCoro::waitFor(tracker.fetchCountry());
        QCOMPARE(fetched.value_or(QString()), country);
        // Only rows with an explicit URL expect the invalid-URL line as the whole log.
        if (!url.isEmpty())
            QCOMPARE(log.lines(), QStringList{"   ⚠️ [InstallTracker] Invalid URL for country fetch"});
    }
};

QTEST_GUILESS_MAIN(TestTracking)
#include "tst_tracking.moc"
