// Announcements and feedback against the local backend.
#include "backend/BackendClient.h"
#include "backend/InstallTracker.h"
#include "backend/NotificationManager.h"
#include "platform/XdgAutostart.h"
#include "stores/Preferences.h"

#include "LogCapture.h"
#include "TestBackend.h"

#include <QTemporaryDir>
#include <QTest>

// Every test gets a fresh preferences file, client, install tracker and notification manager from
// init(), all talking to one TestBackend whose tables the tests fill with SQL.
class TestAnnouncements : public QObject
{
    Q_OBJECT

    TestBackend m_backend;
    QTemporaryDir m_dir;
    // Numbers the preferences file for each test, so no test reads values that an earlier one
    // stored.
    int m_case = 0;
    std::unique_ptr<Preferences> m_preferences;
    // Built from m_dir, which is declared earlier and so is constructed first.
    const XdgAutostart m_autostart{m_dir.filePath(QStringLiteral("kestrum.desktop"))};
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<InstallTracker> m_install;
    std::unique_ptr<NotificationManager> m_manager;

    // Rows as (id, created_at, type, active).
    void publish(const QStringList &values)
    {
        // Deletes every row first, so each call defines the whole set the manager can fetch.
        m_backend.sql("delete from kestrum_notifications; insert into kestrum_notifications "
                      "(id, created_at, type, active, title, description) values "
                      + values.join(", ") + ";");
    }

    // Runs the fetch coroutine to completion before returning.
    std::optional<AppNotification> next() { return QCoro::waitFor(m_manager->fetchNextNotification()); }

    // A select answered with this body instead of the database's.
    void answerNextSelectWith(const QByteArray &body)
    {
        // A 200 answer with a chosen body tests decoding failures without putting malformed rows
        // into the table.
        m_backend.fault({{"status", 200}, {"body", QString::fromUtf8(body)}, {"method", "GET"}});
    }

private Q_SLOTS:
    void init()
    {
        // Clears any fault an earlier test left, so only answerNextSelectWith sets one.
        m_backend.fault({});
        m_preferences = std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_case)));
        m_client = std::make_unique<BackendClient>(m_backend.config());
        m_install = std::make_unique<InstallTracker>(InstallTrackerSetup{
            .preferences = *m_preferences,
            .backend = *m_client,
            .autostart = m_autostart,
            .isConnected = [] { return true; },
        });
        m_manager = std::make_unique<NotificationManager>(NotificationManagerSetup{*m_preferences, *m_client, *m_install});
    }

    void priorityOrder()
    {
        // The forced update comes first even though it is the oldest row; marking 1 and then 2
        // shown leaves only the survey, which is never returned.
        publish({"(1, '2026-12-01', 'app_update_forced', true, 't', 'd')",
                 "(2, '2026-12-05', 'app_update_info', true, 't', 'd')",
                 "(3, '2026-12-06', 'survey', true, 't', 'd')"});
        LogCapture log;
        QCOMPARE(next()->id, 1);
        QVERIFY(log.lines().contains("✅ [NotificationManager] Sorted notifications by priority"));
        // A fetch ends its log output with the "----" separator.
        QCOMPARE(log.lines().last(), "----");

        m_manager->markNotificationAsShown(1);
        QCOMPARE(log.lines().last(), "✅ [NotificationManager] Marked notification 1 as shown");
        QCOMPARE(next()->id, 2);
        m_manager->markNotificationAsShown(2);
        QVERIFY(!next()); // the unknown type never comes

        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the comparison fails if an
        // id is read through floating point.
        publish({"(9007199254740993, '2026-11-01', 'promotions', true, 't', 'd')",
                 "(11, '2026-10-01', 'promotions', true, 't', 'd')"});
        QCOMPARE(next()->id, 9007199254740993);
    }

    void shownListRules()
    {
        QStringList rows;
        for (int i = 1; i <= 11; ++i)
            rows.append(QStringLiteral("(%1, '2026-12-%2', 'rating', true, 't', 'd')").arg(i).arg(i, 2, 10, QChar('0')));
        publish(rows);
        // The ten newest are shown; the eleventh (oldest) is beyond the limit of the select.
        for (int i = 2; i <= 11; ++i)
            m_manager->markNotificationAsShown(i);
        QVERIFY(!next());

        // One text entry makes the whole stored list count as empty, not just that entry, so id
        // 11, the newest, comes back.
        m_preferences->setValue(PreferenceKey::ShownNotificationIds, QVariantList{qint64(11), QStringLiteral("12")});
        QVERIFY(m_manager->shownNotificationIds().isEmpty());
        QCOMPARE(next()->id, 11);
    }

    void dates_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<bool>("decodes");
        // Only the 'T' separator with an explicit zone decodes; a fraction of a second is kept as
        // milliseconds.
        QTest::newRow("Z") << "2026-12-01T10:00:00Z" << true;
        QTest::newRow("fraction and offset") << "2026-12-01T10:00:00.123+00:00" << true;
        QTest::newRow("space instead of T") << "2026-12-01 10:00:00+00:00" << false;
        QTest::newRow("no zone") << "2026-12-01T10:00:00" << false;
    }

    void dates()
    {
        QFETCH(QString, createdAt);
        QFETCH(bool, decodes);
        answerNextSelectWith(QStringLiteral("[{\"id\": 5, \"created_at\": \"%1\", \"active\": true, \"title\": \"t\", "
                                            "\"description\": \"d\", \"type\": \"rating\"}]")
                                 .arg(createdAt)
                                 .toUtf8());
        LogCapture log;
        const std::optional<AppNotification> n = next();
        QCOMPARE(n.has_value(), decodes);
        if (decodes) {
            // The expected time carries 123 ms only for the row with a fraction.
            QCOMPARE(n->createdAt, QDateTime(QDate(2026, 12, 1), QTime(10, 0, 0, createdAt.contains(".123") ? 123 : 0), Qt::UTC));
        } else {
            // The failure detail is the last log line, and it quotes the rejected text.
            QVERIFY(log.lines().last().startsWith("   Data corrupted: "));
            QVERIFY(log.lines().last().contains("Invalid date format: " + createdAt));
        }
    }

    void badRows_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("detail");
        const QByteArray good = "\"created_at\": \"2026-12-01T10:00:00Z\", \"active\": true, \"title\": \"t\", "
                                "\"description\": \"d\", \"type\": \"rating\"";
        // Each row's detail is the start of the last log line, and dismissable counts only when it
        // is a bool.
        QTest::newRow("missing id") << "[{" + good + "}]" << "   Missing key: id, context: ";
        QTest::newRow("id as text") << "[{\"id\": \"5\", " + good + "}]" << "   Type mismatch: expected Int64, context: ";
        QTest::newRow("null title")
            << QByteArray("[{\"id\": 5, \"created_at\": \"2026-12-01T10:00:00Z\", \"active\": true, \"title\": null, "
                          "\"description\": \"d\", \"type\": \"rating\"}]")
            << "   Value not found: String, context: ";
        QTest::newRow("dismissable as text") << "[{\"id\": 5, \"dismissable\": \"yes\", " + good + "}]"
                                             << "   Type mismatch: expected Bool, context: ";
        // Text that is no JSON has no decoding details, so only the first line is checked.
        QTest::newRow("not JSON") << QByteArray("[{\"id\": 5,") << "";
    }

    void badRows()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, detail);
        answerNextSelectWith(body);
        LogCapture log;
        QVERIFY(!next());
        QVERIFY(log.lines().first().startsWith("❌ [NotificationManager] Error checking notifications: "));
        if (!detail.isEmpty()) {
            QVERIFY(log.lines()[1].startsWith("❌ [NotificationManager] Decoding error details: "));
            QVERIFY2(log.lines().last().startsWith(detail), qPrintable(log.lines().last()));
        }
    }

    void feedback()
    {
        m_backend.sql("delete from kestrum_reviews; delete from kestrum_bugs;");
        m_backend.takeRequests();
        LogCapture log;
        // Ratings outside 1 to 5 and a report of only whitespace are refused before any request:
        // the log holds just the three errors and the backend saw nothing.
        QVERIFY(!QCoro::waitFor(m_manager->saveFeedback({Feedback::Rating{0, std::nullopt}})));
        QVERIFY(!QCoro::waitFor(m_manager->saveFeedback({Feedback::Rating{6, QStringLiteral("great")}})));
        QVERIFY(!QCoro::waitFor(m_manager->saveFeedback({Feedback::BugReport{QStringLiteral(" \n\t ")}})));
        QCOMPARE(log.lines(), (QStringList{"❌ [NotificationManager] Invalid rating value: 0. Must be between 1 and 5.",
                                           "❌ [NotificationManager] Invalid rating value: 6. Must be between 1 and 5.",
                                           "❌ [NotificationManager] Bug report description cannot be empty"}));
        QVERIFY(m_backend.takeRequests().isEmpty());

        // A rating without text stores null, text keeps its spaces, and the 2^53 + 1 notification
        // id reaches the table exactly.
        QVERIFY(QCoro::waitFor(m_manager->saveFeedback({Feedback::Rating{5, std::nullopt}, 42})));
        QVERIFY(log.lines().contains("   Review text: none"));
        QVERIFY(QCoro::waitFor(m_manager->saveFeedback({Feedback::Rating{4, QStringLiteral("  nice  ")}})));
        QVERIFY(QCoro::waitFor(
            m_manager->saveFeedback({Feedback::BugReport{QStringLiteral("  it hangs \n")}, 9007199254740993})));
        const QString id = m_preferences->string(PreferenceKey::AppInstallID);
        // The second row's empty notification_id column is the null stored for a save given no id.
        QCOMPARE(m_backend.sql("select rating, review_text is null, coalesce(review_text, ''), notification_id, "
                               "platform, install_id = '" + id + "' from kestrum_reviews order by rating desc"),
                 (QStringList{"5|t||42|linux|t", "4|f|  nice  ||linux|t"}));
        QCOMPARE(m_backend.sql("select description = E'  it hangs \\n', notification_id from kestrum_bugs"),
                 QStringList{"t|9007199254740993"});

        // A refused insert: false, with the four failure lines.
        m_backend.sql("revoke insert on kestrum_bugs from anon");
        log.clear();
        const bool saved = QCoro::waitFor(m_manager->saveFeedback({Feedback::BugReport{QStringLiteral("again")}}));
        // Granted back before any check, so a failing check cannot leave the table closed to later
        // tests.
        m_backend.sql("grant insert on kestrum_bugs to anon");
        QVERIFY(!saved);
        const QStringList lines = log.lines();
        // Indexed from the end, so only the last four log lines of the failed save are pinned.
        QVERIFY(lines[lines.size() - 4].startsWith("❌ [NotificationManager] Failed to save bug report: "));
        QCOMPARE(lines[lines.size() - 3], "   Error Domain: PostgREST");
        QCOMPARE(lines[lines.size() - 2], "   Error Code: 401");
        QVERIFY(lines.last().startsWith("   Error UserInfo: "));
    }
};

// Runs with a core application and no GUI.
QTEST_GUILESS_MAIN(TestAnnouncements)
#include "tst_announcements.moc"
