// Every backend operation against the local backend, with what landed in PostgreSQL read back.
#include "backend/BackendClient.h"

#include "TestBackend.h"

#include <QJsonArray>
#include <QTest>

using namespace std::chrono_literals;

// Each private slot is one test case run by QTest; all of them share the TestBackend member, whose
// config() is what the clients connect with and whose sql() seeds tables and reads them back
// outside the client.
class TestBackendOperations : public QObject
{
    Q_OBJECT

    TestBackend m_backend;

    // Builds a complete kestrum_installs row where only the install ID and ports_killed vary, and
    // last_seen is the current UTC time passed through BackendClient::formatDate; install("ID-1",
    // 7), for example, yields ports_killed 7 with every other field fixed.
    static QJsonObject install(const QString &id, qint64 portsKilled)
    {
        return {{"install_id", id},
                {"platform", "Linux"},
                {"app_version", "0.1.0"},
                {"build_version", "unknown"},
                {"os_version", "12.0.0"},
                {"os_name", "Debian GNU/Linux"},
                {"cpu_architecture", "Intel"},
                {"language", "en-US"},
                {"install_timestamp", "2026-12-01T10:00:00.000"},
                {"last_seen", BackendClient::formatDate(QDateTime::currentDateTimeUtc())},
                {"ports_killed", portsKilled},
                {"notifications_enabled", true},
                {"launch_at_login", false}};
    }

private Q_SLOTS:
    // QTest calls init before every case; passing an empty fault object clears any drop, delay or
    // status injection a previous case set, so transportFaults cannot spill into the others.
    void init() { m_backend.fault({}); }

    void insertUpsertUpdate()
    {
        // Both tables are emptied first, so the single-row read-backs below see only what this
        // case writes.
        m_backend.sql("delete from kestrum_installs; delete from kestrum_bugs;");
        BackendClient client(m_backend.config());

        // The description keeps its leading and trailing spaces and no notification_id is sent;
        // the read-back expects both exactly as sent, with the missing column stored as null.
        const BackendResult inserted = QCoro::waitFor(client.insert(
            "kestrum_bugs", QJsonObject{{"description", "  it crashed  "}, {"app_version", "0.1.0"},
                                        {"install_id", "ABC"}, {"platform", "linux"}}));
        // The error is dereferenced only when it is set, so a failed insert prints the backend's
        // message instead of crashing the test.
        QVERIFY2(inserted.ok(), qPrintable(inserted.error ? inserted.error->printed() : QString()));
        // sql() returns one string per row with columns joined by '|' and booleans as t or f, so "
        // it crashed  |t" means the untrimmed text and a null notification_id.
        QCOMPARE(m_backend.sql("select description, notification_id is null from kestrum_bugs"),
                 QStringList{"  it crashed  |t"});

        // Twice with one install ID: one row, with the second values.
        QVERIFY(QCoro::waitFor(client.upsert("kestrum_installs", install("ID-1", 1))).ok());
        // The second upsert reuses the ID with ports_killed 7 and adds country; the read-back
        // expects exactly one row, ID-1|7|Iceland, so the write replaced the values rather than
        // adding a row.
        QJsonObject second = install("ID-1", 7);
        second.insert("country", "Iceland");
        const BackendResult upserted = QCoro::waitFor(client.upsert("kestrum_installs", second));
        QVERIFY2(upserted.ok(), qPrintable(upserted.error ? upserted.error->printed() : QString()));
        QCOMPARE(m_backend.sql("select install_id, ports_killed, country from kestrum_installs"),
                 QStringList{"ID-1|7|Iceland"});

        // update addresses the row by install ID and sends only two columns; country, set by the
        // upsert, must survive, which the "9|Iceland|t" check proves.
        const BackendResult updated = QCoro::waitFor(client.update(
            "kestrum_installs", "ID-1", QJsonObject{{"ports_killed", 9}, {"last_seen", "2026-12-12T10:00:00Z"}}));
        QVERIFY2(updated.ok(), qPrintable(updated.error ? updated.error->printed() : QString()));
        QCOMPARE(m_backend.sql("select ports_killed, country, last_seen = '2026-12-12T10:00:00Z' from kestrum_installs"),
                 QStringList{"9|Iceland|t"});

        // The existence check reads only the install ID, which is all the app may read.
        SelectQuery exists;
        // Narrow query: one column, an equality filter on the ID, and at most one row.
        exists.columns = "install_id";
        exists.equalTo = {{"install_id", "ID-1"}};
        exists.limit = 1;
        const BackendResult found = QCoro::waitFor(client.select("kestrum_installs", exists));
        QVERIFY(found.ok());
        // The expected body is a JSON array holding a single object with just install_id.
        QCOMPARE(QJsonDocument::fromJson(found.body).array(), (QJsonArray{QJsonObject{{"install_id", "ID-1"}}}));
        // A default SelectQuery asks for every column; this case requires that request to come
        // back as an error.
        const BackendResult everything = QCoro::waitFor(client.select("kestrum_installs", SelectQuery{}));
        QVERIFY(everything.error);
    }

    void selectFiltersOrdersAndLimits()
    {
        // Four seeded rows cover each branch of the query: an ID too large for exact double
        // precision, a null created_at, and one inactive row.
        m_backend.sql("delete from kestrum_notifications;"
                      "insert into kestrum_notifications (id, created_at, active, title, description, type) values"
                      " (9007199254740993, '2026-12-01', true, 'newest', 'd', 'promotions'),"
                      " (2, '2026-11-01', true, 'older', 'd', 'rating'),"
                      " (3, null, true, 'undated', 'd', 'rating'),"
                      " (4, '2026-12-05', false, 'inactive', 'd', 'rating');");
        BackendClient client(m_backend.config());
        SelectQuery query;
        // Filter, order and limit together: the three active rows sort newest, older, then undated
        // (nulls last), and the limit of 2 drops the undated one; the inactive row is filtered out
        // even though its date is the latest.
        query.equalTo = {{"active", true}};
        query.orderDescendingNullsLast = "created_at";
        query.limit = 2;
        const BackendResult result = QCoro::waitFor(client.select("kestrum_notifications", query));
        QVERIFY2(result.ok(), qPrintable(result.error ? result.error->printed() : QString()));
        // Checked against the raw body text, so the exact digits of the large ID are compared
        // without going through JSON number parsing.
        QVERIFY(result.body.contains("9007199254740993"));
        const QJsonArray rows = QJsonDocument::fromJson(result.body).array();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].toObject()["title"].toString(), "newest");
        QCOMPARE(rows[1].toObject()["title"].toString(), "older");
    }

    // Each row gives a key override (empty keeps the fixture key), a table, a row to insert (empty
    // means select instead) and the HTTP status expected back.
    void refusedRequests_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<qint64>("status");
        QTest::newRow("wrong key") << "wrong" << "kestrum_bugs" << QJsonObject{{"description", "x"}} << qint64(401);
        QTest::newRow("unknown table") << "" << "kestrum_nothing" << QJsonObject{{"a", 1}} << qint64(404);
        QTest::newRow("wrong column type")
            << "" << "kestrum_reviews"
            << QJsonObject{{"rating", "five"}, {"app_version", "1"}, {"install_id", "A"}, {"platform", "linux"}}
            << qint64(400);
        // An empty row makes refusedRequests run a select, so this row checks that reading
        // kestrum_reviews is refused.
        QTest::newRow("no read on feedback") << "" << "kestrum_reviews" << QJsonObject() << qint64(401);
    }

    void refusedRequests()
    {
        QFETCH(QString, key);
        QFETCH(QString, table);
        QFETCH(QJsonObject, row);
        QFETCH(qint64, status);
        DeploymentConfig config = m_backend.config();
        // Only the "wrong" row replaces the key; the other rows keep the fixture's key.
        if (!key.isEmpty())
            config.backendKey = key;
        BackendClient client(config);
        const BackendResult result = row.isEmpty() ? QCoro::waitFor(client.select(table, SelectQuery{}))
                                                   : QCoro::waitFor(client.insert(table, row));
        QVERIFY(result.error);
        // Every refusal arrives under the PostgREST domain, with the HTTP status as its code.
        QCOMPARE(result.error->domain, "PostgREST");
        QCOMPARE(result.error->code, status);
        QVERIFY(!result.error->description.isEmpty());
        // Only the wrong-key case has a fixed message to compare; the other rows require just a
        // non-empty description.
        if (key == "wrong")
            QCOMPARE(result.error->description, "Invalid API key");
    }

    void transportFaults()
    {
        // The first limit, 1500 ms, is what the 4000 ms delay below exceeds to produce TimedOut.
        BackendClient client(m_backend.config(), BackendLimits{1500ms, 8 * 1024 * 1024});
        // Qt sends a request once more when the connection closes before any answer: drop both.
        m_backend.fault({{"drop", true}, {"count", 2}});
        // With both sends dropped, the client reports NetworkConnectionLost.
        QCOMPARE(QCoro::waitFor(client.select("kestrum_notifications", SelectQuery{})).error->code,
                 BackendError::NetworkConnectionLost);

        // The 4 s delay outlasts the 1.5 s limit, so the error is TimedOut, reported under the
        // NSURLErrorDomain domain.
        m_backend.fault({{"delay_ms", 4000}});
        const BackendResult stalled = QCoro::waitFor(client.select("kestrum_notifications", SelectQuery{}));
        QCOMPARE(stalled.error->code, BackendError::TimedOut);
        QCOMPARE(stalled.error->domain, "NSURLErrorDomain");

        // An injected 503 surfaces with the HTTP status itself as the error code.
        m_backend.fault({{"status", 503}});
        QCOMPARE(QCoro::waitFor(client.select("kestrum_notifications", SelectQuery{})).error->code, 503);
    }
};

QTEST_GUILESS_MAIN(TestBackendOperations)
#include "tst_backend.moc"
