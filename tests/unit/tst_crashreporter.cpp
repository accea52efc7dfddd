/*
 * Tests CrashReporter by making a separate probe process really crash, by blocking the main thread
 * to look like a hang, and by uploading to a local fake HTTP server. Reports are text files named
 * "<kind>-…txt" in the folder the reporter is given; the two helpers list and read them. The
 * checks cover report contents, pruning when the reporter starts, which server answers keep a
 * report on disk, how redirects are handled, how the home folder is rewritten in uploaded bodies,
 * and log output. Each test works in its own folder so one test never sees another's files.
 */
#include "platform/CrashReporter.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {

// Lists plain files only. A folder that doesn't exist yet gives an empty list, which lets the hang
// test poll before the reporter has written anything.
QStringList reports(const QString &folder, const QString &kind)
{
    return QDir(folder).entryList({kind + "-*.txt"}, QDir::Files);
}

// An unreadable file yields an empty array, so the comparison fails instead of the test aborting.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// m_dir lasts as long as the test object; tests that share it each take a distinct subfolder.
class TestCrashReporter : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Each row gives the probe's crash argument and the line the report must carry right after
    // "kind: crash".
    void crashLeavesAReport_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("signalLine");
        QTest::newRow("raised SIGSEGV") << "segv" << QByteArray("signal: Segmentation fault\n");
        // No room left on the crashed stack: only a handler on a stack of its own writes anything.
        QTest::newRow("stack overflow") << "overflow" << QByteArray("signal: Segmentation fault\n");
        QTest::newRow("abort") << "abort" << QByteArray("signal: Aborted\n");
    }

    void crashLeavesAReport()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, signalLine);
        // Each row gets its own folder, for example "crash-segv", so exactly one report is
        // expected there.
        const QString folder = m_dir.filePath("crash-" + how);
        QProcess probe;
        // The probe is a helper binary next to the test's own folder. It takes the report folder
        // and the crash kind, and it must die by a signal, which the next checks require.
        probe.start(QCoreApplication::applicationDirPath() + "/../helpers/kestrum-test-crash-probe", {folder, how});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        const QStringList found = reports(folder, "crash");
        QCOMPARE(found.size(), 1);
        const QByteArray report = readAll(folder + '/' + found.first());
        QVERIFY2(report.startsWith("kind: crash\n" + signalLine + "backtrace:\n"), report.constData());
        // The three header lines hold three newlines, so more than four means at least two lines
        // follow "backtrace:".
        QVERIFY2(report.count('\n') > 4, report.constData());
    }

    void hangIsRecorded()
    {
        const QString folder = m_dir.filePath("hang");
        // The hang threshold is 300 ms. While the event loop runs, for example during qWait, the
        // main thread answers and no hang is signalled.
        CrashReporter reporter(QString(), folder, 300ms);
        reporter.start();
        QSignalSpy hangs(&reporter, &CrashReporter::hangRecorded);
        QTest::qWait(600);
        QCOMPARE(hangs.count(), 0);

        // The main thread stops answering; the report is there before it answers again, as it would be for
        // a main thread that never comes back.
        QElapsedTimer hung;
        hung.start();
        // msleep blocks the main thread without running events, so the report can only come from
        // the reporter's own thread. The 20 s cap keeps a broken reporter from stalling the test
        // forever.
        while (reports(folder, "hang").isEmpty() && hung.elapsed() < 20000)
            QThread::msleep(20);
        const QStringList during = reports(folder, "hang");
        QCOMPARE(during.size(), 1);
        QVERIFY2(readAll(folder + '/' + during.first()).contains("still hanging"),
                 readAll(folder + '/' + during.first()).constData());
        // Keeps blocking until about 1200 ms in all, so the final length measured is well above
        // 800.
        QThread::msleep(std::max<qint64>(0, 1200 - hung.elapsed()));

        // The signal is delivered once the event loop runs again inside wait(). Its first argument
        // is the hang length in milliseconds.
        QVERIFY(hangs.wait(5000));
        QVERIFY(hangs.first().first().toLongLong() >= 800);
        // The same report, now with the whole length.
        QCOMPARE(reports(folder, "hang"), during);
        // After recovery the "still hanging" text is gone; the file holds only the kind and the
        // final length.
        QCOMPARE(readAll(folder + '/' + during.first()),
                 "kind: hang\nmain thread unresponsive for " + hangs.first().first().toByteArray() + " ms\n");
    }

    void startPrunesOldReports_data()
    {
        // Each report's age in hours, and which of them (by position) are left.
        QTest::addColumn<QList<int>>("ages");
        QTest::addColumn<QList<int>>("left");
        // Three reports, all young enough and few enough, so every one stays.
        QTest::newRow("a few recent ones") << QList<int>{1, 50, 700} << QList<int>{0, 1, 2};
        QList<int> many; // oldest first, so the order of the names is the reverse of the order of age
        // This gives 25 reports with ages 25 down to 1 hours. Index 0 is the oldest, so the newest
        // twenty are indices 5 to 24.
        for (int hours = 25; hours >= 1; --hours)
            many.append(hours);
        QList<int> newestTwenty;
        for (int index = 5; index < 25; ++index)
            newestTwenty.append(index);
        QTest::newRow("more than twenty") << many << newestTwenty;
        // 29 days stays, while 31 and 400 days go, so the age cutoff lies between them.
        QTest::newRow("older than thirty days") << QList<int>{1, 29 * 24, 31 * 24, 400 * 24} << QList<int>{0, 1};
        QList<int> manyAndOld = many;
        // The 31-day report at index 3 pushes later entries up by one. It is dropped for age,
        // which leaves 25 reports; the count limit then keeps indices 6 to 25, with ages 20 down
        // to 1.
        manyAndOld.insert(3, 31 * 24);
        QList<int> newestTwentyAfterOld;
        for (int index = 6; index < 26; ++index)
            newestTwentyAfterOld.append(index);
        QTest::newRow("many, some old") << manyAndOld << newestTwentyAfterOld;
    }

    void startPrunesOldReports()
    {
        QFETCH(QList<int>, ages);
        QFETCH(QList<int>, left);
        QTemporaryDir dir;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QStringList expected;
        for (int index = 0; index < ages.size(); ++index) {
            // Names alternate between crash and hang, so the count limit is shown to cover both
            // kinds together.
            const QString name = QStringLiteral("%1-%2-1.txt").arg(index % 2 ? "hang" : "crash").arg(1000 + index);
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kind: test\n");
            QVERIFY(file.flush()); // a later flush would stamp the file anew
            // The file's modification time carries its age. In the "many" rows the names run
            // against age, so keeping by name order would fail.
            QVERIFY(file.setFileTime(now.addSecs(-3600 * ages[index]), QFileDevice::FileModificationTime));
            if (left.contains(index))
                expected.append(name);
        }
        // No endpoint: the folder is kept small all the same.
        CrashReporter reporter(QString(), dir.path());
        // The folder is listed right after start(), so pruning has finished before start()
        // returns.
        reporter.start();
        QStringList found = QDir(dir.path()).entryList({"*.txt"}, QDir::Files);
        // Sorting both lists makes the comparison ignore listing and insertion order.
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
    }

    void pendingReportsAreSent()
    {
        const QString folder = m_dir.filePath("pending");
        QDir().mkpath(folder);
        for (const char *name : {"crash-1-1.txt", "hang-2-1.txt"}) {
            QFile file(folder + '/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kind: test\n");
        }
        // A 500 answer counts as nothing sent and leaves both files in place.
        FakeHttpServer refusing(FakeHttpServer::response(500, "text/plain", "no"));
        CrashReporter refused(refusing.origin(), folder);
        // waitFor drives the coroutine to completion; its result is the number of reports
        // accepted.
        QCOMPARE(QCoro::waitFor(refused.sendPendingReports()), 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);

        FakeHttpServer accepting(FakeHttpServer::response(200, "text/plain", "ok"));
        CrashReporter reporter(accepting.origin(), folder);
        // One request per file; each accepted file is deleted.
        QCOMPARE(QCoro::waitFor(reporter.sendPendingReports()), 2);
        QCOMPARE(accepting.requests, 2);
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());

        // Never in the clear to another machine.
        CrashReporter plain(QStringLiteral("http://reports.example.org/upload"), folder);
        QCOMPARE(QCoro::waitFor(plain.sendPendingReports()), 0);
    }

    // A redirect is followed on the endpoint's own origin only: another host or port never gets the report.
    void redirectsStayOnTheEndpointsOrigin()
    {
        QTemporaryDir dir;
        const auto writeReport = [&dir] {
            QFile file(dir.filePath("crash-1-1.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kind: test\n");
        };
        const auto redirect = [](const QString &to) {
            // A 307 with an empty body that closes the connection; only the Location header
            // matters.
            return "HTTP/1.1 307 X\r\nLocation: " + to.toUtf8() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        };
        writeReport();
        FakeHttpServer elsewhere(FakeHttpServer::response(200, "text/plain", "ok"));
        // The target is a second server, which has its own port and so another origin.
        FakeHttpServer redirecting(redirect(elsewhere.origin() + "/upload"));
        CrashReporter reporter(redirecting.origin(), dir.path());
        // The redirect is not followed: no request reaches the other server and the report stays.
        QCOMPARE(QCoro::waitFor(reporter.sendPendingReports()), 0);
        QCOMPARE(elsewhere.requests, 0);
        QVERIFY(QFile::exists(dir.filePath("crash-1-1.txt")));

        FakeHttpServer moved(FakeHttpServer::response(200, "text/plain", "ok"));
        // Queued answers are served in order: first a relative redirect on the same origin, then a
        // 200. That makes two requests for one report sent.
        moved.queued = {redirect(QStringLiteral("/elsewhere-on-this-origin")), FakeHttpServer::response(200, "text/plain", "ok")};
        CrashReporter sameOrigin(moved.origin(), dir.path());
        QCOMPARE(QCoro::waitFor(sameOrigin.sendPendingReports()), 1);
        QCOMPARE(moved.requests, 2);
        QVERIFY(!QFile::exists(dir.filePath("crash-1-1.txt")));
    }

    void answerDecidesWhetherAReportStays_data()
    {
        QTest::addColumn<int>("status"); // 0: nobody listens
        QTest::addColumn<bool>("stays");
        QTest::newRow("accepted") << 200 << false;
        QTest::newRow("bad request") << 400 << false;
        QTest::newRow("too large") << 413 << false;
        QTest::newRow("too many requests") << 429 << true;
        QTest::newRow("server error") << 500 << true;
        QTest::newRow("unavailable") << 503 << true;
        QTest::newRow("no server") << 0 << true;
    }

    void answerDecidesWhetherAReportStays()
    {
        QFETCH(int, status);
        QFETCH(bool, stays);
        QTemporaryDir dir;
        QFile file(dir.filePath("crash-1-1.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kind: test\n");
        // Closing makes the written bytes visible before the reporter reads the file.
        file.close();
        FakeHttpServer server(FakeHttpServer::response(status, "text/plain", "answer"));
        const QString origin = server.origin();
        // The origin is kept but nothing listens on it any more, so no request is ever received.
        if (status == 0)
            server.close();
        CrashReporter reporter(origin, dir.path());
        // Only 200 counts as sent. In these rows 400 and 413 still delete the report, while 429,
        // 5xx and no connection keep it for a later try.
        QCOMPARE(QCoro::waitFor(reporter.sendPendingReports()), status == 200 ? 1 : 0);
        QCOMPARE(file.exists(), stays);
        QCOMPARE(server.requests, status == 0 ? 0 : 1);
    }

    void uploadsNameHomeAsTilde()
    {
        const QString home = QDir::homePath();
        // Skipped when the home folder is "/" or empty, since replacing it would rewrite every
        // path.
        if (home.size() < 2)
            QSKIP("the home folder is the root folder");
        QTemporaryDir dir;
        QFile file(dir.filePath("crash-1-1.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The home folder appears as a path prefix, alone at the end of a line, and as the start
        // of a longer name, "<home>x".
        file.write(QFile::encodeName(QStringLiteral("kind: crash\n%1/bin/kestrum(+0x1f)[0x55]\nat %1\n%1x/other\n")
                                         .arg(home)));
        file.close();
        // Answered a moment later, so the whole body is in before the connection closes.
        FakeHttpServer server(FakeHttpServer::response(200, "text/plain", "ok"), 200ms);
        CrashReporter reporter(server.origin(), dir.path());
        QCOMPARE(QCoro::waitFor(reporter.sendPendingReports()), 1);
        // The body starts after the blank line that ends the headers.
        const QByteArray body = server.received.mid(server.received.indexOf("\r\n\r\n") + 4);
        // The first two occurrences become "~"; "<home>x/other" stays, because only the whole
        // folder name is replaced.
        QCOMPARE(body, QFile::encodeName(QStringLiteral("kind: crash\n~/bin/kestrum(+0x1f)[0x55]\nat ~\n%1x/other\n")
                                             .arg(home)));
    }

    void entriesGoToStandardOutput()
    {
        LogCapture log;
        // The folder is never created; logging needs no report file.
        CrashReporter reporter(QString(), m_dir.filePath("log"));
        reporter.logInfo(QStringLiteral("Popover shown with bounds: (0.0, 0.0, 24.0, 24.0)"));
        // The message comes out as exactly one line, unchanged, with nothing added.
        QCOMPARE(log.lines(), QStringList{"Popover shown with bounds: (0.0, 0.0, 24.0, 24.0)"});
    }
};

// The GUI-less main provides a QCoreApplication, which applicationDirPath and qWait need.
QTEST_GUILESS_MAIN(TestCrashReporter)
#include "tst_crashreporter.moc"
