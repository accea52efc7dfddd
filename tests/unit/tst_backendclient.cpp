// The backend client against servers that misbehave, and without a usable configuration.
#include "backend/BackendClient.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

using RawHttpServer = FakeHttpServer;

// The declared length, when given, lets a row announce more body than it sends: "truncated body"
// declares 500 bytes for nine, and the endless answer declares a billion for one.
QByteArray response(int status, const QByteArray &contentType, const QByteArray &body, qint64 declaredLength = -1)
{
    return FakeHttpServer::response(status, contentType, body, declaredLength);
}

// The key defaults to a non-empty value so rows that vary only the URL pass the key check; an
// empty key alone makes the client unconfigured, as the "no key" row shows.
DeploymentConfig config(const QString &url, const QString &key = QStringLiteral("test-key"))
{
    DeploymentConfig c;
    c.backendUrl = url;
    c.backendKey = key;
    return c;
}

// Blocks on the coroutine with QCoro::waitFor, so each test reads the result in order without
// running its own event loop; every server test reaches the client through this one read.
BackendResult selectFrom(BackendClient &client)
{
    return QCoro::waitFor(client.select(QStringLiteral("kestrum_notifications"), SelectQuery{}));
}

} // namespace

class TestBackendClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unusableConfiguration_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("nothing configured") << "" << "" << "⚠️ [Supabase] No backend configured: backend requests are off";
        QTest::newRow("no key") << "https://db.example.org" << "" << "⚠️ [Supabase] No backend configured: backend requests are off";
        QTest::newRow("not a URL") << "https://exa mple.org:port" << "k" << "❌ [Supabase] Configuration error";
        QTest::newRow("plain http to another host") << "http://db.example.org" << "k" << "❌ [Supabase] Configuration error";
        QTest::newRow("other scheme") << "ftp://db.example.org" << "k" << "❌ [Supabase] Configuration error";
    }

    void unusableConfiguration()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QString, logLine);
        LogCapture log;
        BackendClient client(config(url, key));
        QVERIFY(!client.isConfigured());
        // The first log line is always the initialization notice and the last the reason,
        // whichever case applies.
        QCOMPARE(log.lines().first(), "🔧 [Supabase] Initializing Supabase client...");
        QVERIFY2(log.lines().last().startsWith(logLine), qPrintable(log.lines().last()));

        // Select, insert, upsert and update are each checked, so no operation may slip past the
        // configuration check.
        for (const BackendResult &result :
             {selectFrom(client), QCoro::waitFor(client.insert("kestrum_bugs", {})),
              QCoro::waitFor(client.upsert("kestrum_installs", {})),
              QCoro::waitFor(client.update("kestrum_installs", "ID", {}))}) {
            QVERIFY(result.error);
            QCOMPARE(result.error->description, "backend not configured");
        }
    }

    void restRootAndDates()
    {
        LogCapture log;
        BackendClient client(config("https://abc.example.org/"));
        QCOMPARE(client.restRoot(), QUrl("https://abc.example.org/rest/v1"));
        QCOMPARE(log.lines().last(), "✅ [Supabase] Client initialized successfully");
        // Dates are UTC with three-digit milliseconds and no zone suffix: 7 ms prints as ".007".
        QCOMPARE(BackendClient::formatDate(QDateTime(QDate(2026, 1, 31), QTime(9, 15, 2, 7), Qt::UTC)),
                 "2026-01-31T09:15:02.007");
    }

    void transportFailures()
    {
        // A port nobody listens on.
        QTcpServer closed;
        // Listening then closing yields a loopback port that is free now, so the connection is
        // refused rather than timing out.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        BackendClient refused(config(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        const BackendResult r1 = selectFrom(refused);
        QCOMPARE(r1.error->domain, "NSURLErrorDomain");
        QCOMPARE(r1.error->code, BackendError::CannotConnectToHost);
        QVERIFY(r1.error->underlyingDescription());

        // The ".invalid" top-level domain never resolves, which forces the host-not-found code.
        BackendClient unknownHost(config("https://kestrum-test.invalid"));
        QCOMPARE(selectFrom(unknownHost).error->code, BackendError::CannotFindHost);
    }

    void badAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        // Transport and parse failures use NSURLErrorDomain codes, while a 5xx answer is reported
        // under PostgREST with the HTTP status as its code, even when its body is HTML.
        QTest::newRow("HTML instead of JSON")
            << response(200, "text/html", "<html><body>Welcome</body></html>") << false << "NSURLErrorDomain"
            << qint64(BackendError::CannotParseResponse);
        QTest::newRow("truncated body")
            << response(200, "application/json", "[{\"id\": 1", 500) << false << "NSURLErrorDomain"
            << qint64(BackendError::NetworkConnectionLost);
        QTest::newRow("5xx with HTML")
            << response(502, "text/html", "<h1>Bad gateway</h1>") << false << "PostgREST" << qint64(502);
        QTest::newRow("50 MB body")
            << response(200, "application/json", QByteArray(50 * 1024 * 1024, ' ')) << false << "NSURLErrorDomain"
            << qint64(BackendError::DataLengthExceedsMaximum);
        QTest::newRow("an answer that never ends")
            << response(200, "application/json", "[", 1'000'000'000) << true << "NSURLErrorDomain"
            << qint64(BackendError::TimedOut);
    }

    void badAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, endless);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        RawHttpServer server(answer, {}, endless);
        // With a 2 s timeout and an 8 MiB cap, the 50 MB body exceeds the maximum and the endless
        // answer hits the timeout instead of hanging the test.
        BackendClient client(config(server.origin()), BackendLimits{2s, 8 * 1024 * 1024});
        const BackendResult result = selectFrom(client);
        QVERIFY(result.error);
        QCOMPARE(result.error->domain, domain);
        QCOMPARE(result.error->code, code);
    }

    void refusedRequestCarriesPostgrestMessage()
    {
        // PostgREST's JSON error maps its message to the description and keeps its code and hint
        // in userInfo, while the HTTP status, 401, becomes the error code.
        RawHttpServer server(response(401, "application/json",
                                      "{\"code\":\"PGRST301\",\"message\":\"Invalid API key\",\"details\":null,"
                                      "\"hint\":\"Check the key.\"}"));
        BackendClient client(config(server.origin()));
        const BackendResult result = selectFrom(client);
        QCOMPARE(result.error->domain, "PostgREST");
        QCOMPARE(result.error->code, 401);
        QCOMPARE(result.error->description, "Invalid API key");
        QCOMPARE(result.error->userInfo.value("code"), "PGRST301");
        QCOMPARE(result.error->userInfo.value("hint"), "Check the key.");
    }

    void redirects_data()
    {
        // %1: the backend's own port, %2: another server's.
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("followed");
        QTest::newRow("same origin") << "http://127.0.0.1:%1/rest/v1/moved" << true;
        QTest::newRow("relative") << "/rest/v1/moved" << true;
        QTest::newRow("another port") << "http://127.0.0.1:%2/rest/v1/moved" << false;
        QTest::newRow("another host") << "http://localhost:%1/rest/v1/moved" << false;
        QTest::newRow("another scheme") << "https://127.0.0.1:%1/rest/v1/moved" << false;
    }

    void redirects()
    {
        QFETCH(QString, location);
        QFETCH(bool, followed);
        RawHttpServer server({});
        RawHttpServer elsewhere(response(200, "application/json", "[]"));
        // Placeholders are filled with live ports: with the backend on 5000 and the other server
        // on 5001, "another port" points at 5001.
        const QByteArray target = QString(location)
                                      .replace("%1", QString::number(server.serverPort()))
                                      .replace("%2", QString::number(elsewhere.serverPort()))
                                      .toUtf8();
        // The 302 comes first and a 200 is queued behind it, so a followed redirect must make a
        // second request to this same server.
        server.queued = {"HTTP/1.1 302 Found\r\nLocation: " + target
                             + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                         response(200, "application/json", "[]")};
        LogCapture log;
        BackendClient client(config(server.origin()));
        const BackendResult result = selectFrom(client);
        // The other server is never contacted in any row; an origin counts as different when its
        // scheme, host or port differs, and "localhost" is treated as a different host from
        // 127.0.0.1.
        QCOMPARE(elsewhere.requests, 0);
        if (followed) {
            QVERIFY2(result.ok(), qPrintable(result.error ? result.error->printed() : QString()));
            QCOMPARE(server.requests, 2);
            QVERIFY(server.received.contains("GET /rest/v1/moved "));
        } else {
            QVERIFY(result.error);
            // An unfollowed redirect surfaces as an error carrying the 302 status, after exactly
            // one request.
            QCOMPARE(result.error->code, 302);
            QCOMPARE(server.requests, 1);
            QVERIFY(log.lines().contains("⚠️ [Supabase] Redirect to another origin not followed: " + QUrl(target).toString()));
        }
    }
};

// No windows are needed here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestBackendClient)
#include "tst_backendclient.moc"
