#include "platform/CrashReporter.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {

QStringList reports(const QString &folder, const QString &kind)
{
    return QDir(folder).entryList({kind + "-*.txt"}, QDir::Files);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCrashReporter : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void crashLeavesAReport()
    {
        const QString folder = m_dir.filePath("crash");
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + "/../helpers/kestrum-test-crash-probe", {folder});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        const QStringList found = reports(folder, "crash");
        QCOMPARE(found.size(), 1);
        const QByteArray report = readAll(folder + '/' + found.first());
        QVERIFY(report.startsWith("kind: crash\nsignal: Segmentation fault\nbacktrace:\n"));
        QVERIFY2(report.count('\n') > 4, report.constData());
    }

    void hangIsRecorded()
    {
        const QString folder = m_dir.filePath("hang");
        CrashReporter reporter(QString(), folder, 300ms);
        reporter.start();
        QSignalSpy hangs(&reporter, &CrashReporter::hangRecorded);
        QTest::qWait(600);
        QCOMPARE(hangs.count(), 0);
        QThread::msleep(1200); // the main thread stops answering
        QVERIFY(hangs.wait(5000));
        QVERIFY(hangs.first().first().toLongLong() >= 800);
        QCOMPARE(reports(folder, "hang").size(), 1);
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
        FakeHttpServer refusing(FakeHttpServer::response(500, "text/plain", "no"));
        CrashReporter refused(refusing.origin(), folder);
        QCOMPARE(QCoro::waitFor(refused.sendPendingReports()), 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);

        FakeHttpServer accepting(FakeHttpServer::response(200, "text/plain", "ok"));
        CrashReporter reporter(accepting.origin(), folder);
        QCOMPARE(QCoro::waitFor(reporter.sendPendingReports()), 2);
        QCOMPARE(accepting.requests, 2);
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());

        // Never in the clear to another machine.
        CrashReporter plain(QStringLiteral("http://reports.example.org/upload"), folder);
        QCOMPARE(QCoro::waitFor(plain.sendPendingReports()), 0);
    }

    void entriesGoToStandardOutput()
    {
        LogCapture log;
        CrashReporter reporter(QString(), m_dir.filePath("log"));
        reporter.logInfo(QStringLiteral("Popover shown with bounds: (0.0, 0.0, 24.0, 24.0)"));
        QCOMPARE(log.lines(), QStringList{"Popover shown with bounds: (0.0, 0.0, 24.0, 24.0)"});
    }
};

QTEST_GUILESS_MAIN(TestCrashReporter)
#include "tst_crashreporter.moc"
