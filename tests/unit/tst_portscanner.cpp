// The scanner driven by small scripts that stand in for the listing tool.
#include "scanner/LsofRunner.h"
#include "scanner/PortScanner.h"
#include "stores/Preferences.h"

#include "ListenerProcess.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "RecordingNotifications.h"
#include "WiredScanner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Tests PortScanner by swapping the listing tool for shell scripts written into a temporary
// directory, so each scan reads rows the test chose. Most tests build a scanner with makeScanner
// pointed at listingTool, then alternate setListing and scan to move the listing between states,
// and check ports, previousPorts, the opened notifications and the portsClosed signal. The shared
// ManualClock lets the first-scan tests move time without waiting, and LogCapture checks exact log
// lines. Two tests call runLsof directly to check how it ends a run that prints too much or never
// finishes.
const QByteArray header = "COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n";

// Builds one row in the tool's column layout; listening("node", 10, 3000) gives a port the scanner
// keys as "10-3000", pid and port joined by a dash.
QByteArray listening(const char *command, int pid, int port)
{
    return QStringLiteral("%1 %2 dev 23u IPv4 0xabc 0t0 TCP *:%3 (LISTEN)\n").arg(command).arg(pid).arg(port).toUtf8();
}

} // namespace

// QTest runs every slot on this one object, so each test builds its own scanner but shares the
// directory, clock and preferences; init resets only the notifications.
class TestPortScanner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Given to every scanner as its clock and moved only by advance, so the times in first-scan
    // log lines count just the advances made after that scanner was built.
    ManualClock m_clock;
    // Records what the scanner reports: registered counts registrations, and opened holds the keys
    // of ports reported as newly opened, in order.
    RecordingNotifications m_notifications;
    // Read by the notifier: no name, no quiet rules.
    Preferences m_preferences{m_dir.filePath(QStringLiteral("preferences.json"))};

    // A stand-in tool: a shell script with the given body.
    QString tool(const QString &name, const QByteArray &body, QFile::Permissions permissions = QFile::ExeOwner
                                                                     | QFile::ReadOwner | QFile::WriteOwner)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // qFatal rather than QVERIFY, because QVERIFY returns from the function on failure and
        // this one must return a path.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write("#!/bin/sh\n" + body);
        file.close();
        // Leaving out ExeOwner makes a file that exists but cannot be started, which the "cannot
        // start" row relies on.
        file.setPermissions(permissions);
        return path;
    }

    // A tool that prints whatever the listing file holds at the time of the run.
    QString listingTool()
    {
        setListing(header);
        // The script only cats listing.txt, so each setListing changes what the next scan sees
        // without rewriting the script; it starts as the header alone, which lists no ports.
        return tool("listing", "cat '" + m_dir.filePath("listing.txt").toUtf8() + "'\n");
    }

    void setListing(const QByteArray &text)
    {
        QFile file(m_dir.filePath("listing.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    WiredScanner makeScanner(const QString &toolPath)
    {
        PortScannerSetup setup;
        // Only this path is tried, so a path that was never written makes the scanner report the
        // tool as not found.
        setup.lsofCandidates = {toolPath};
        // The scripts describe sockets the kernel does not have: the change gate would keep their first listing.
        setup.useChangeGate = false;
        setup.addUnlistedListeners = false;
        setup.clock = &m_clock;
        return WiredScanner(setup, m_notifications, m_preferences);
    }

    static void scan(PortScanner &scanner)
    {
        QSignalSpy finished(&scanner, &PortScanner::scanFinished);
        scanner.startScan();
        // The count check covers a scan that finishes inside startScan, where wait would otherwise
        // block for a signal already emitted.
        QVERIFY(finished.count() == 1 || finished.wait(20000));
    }

    static QStringList keys(const QList<PortInfo> &ports)
    {
        QStringList out;
        for (const PortInfo &p : ports)
            out.append(p.key());
        return out;
    }

    // "{port}:{project}" for each listed port.
    static QStringList projects(PortScanner &scanner)
    {
        QStringList out;
        for (const PortInfo &p : scanner.ports())
            out.append(QStringLiteral("%1:%2").arg(p.port).arg(scanner.portsModel()->details(p).projectName));
        return out;
    }

    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private Q_SLOTS:
    void init()
    {
        // Runs before every test slot; the clock is not reset, so time advanced by one test
        // carries into the next.
        m_notifications.clear();
    }

    void startsScanningAndRegisters()
    {
        auto scanner = makeScanner(m_dir.filePath("absent"));
        // Construction may already start a scan, so either one is running or nothing has been
        // listed yet.
        QVERIFY(scanner->isScanning() || !scanner->hasListed());
        QVERIFY(scanner->isFirstScan());
        QCOMPARE(m_notifications.registered, 1);
        QVERIFY(!scanner->lsofPath());
    }

    void missingToolPublishesEmptyEveryTime()
    {
        LogCapture log;
        auto scanner = makeScanner(m_dir.filePath("absent"));
        scan(*scanner);
        scan(*scanner);
        // Each scan without the tool logs the not-found line again, two lines for two scans, and
        // first-scan mode never ends since no listing was taken.
        QCOMPARE(log.count("❌ lsof not found. Tried common paths."), 2);
        QVERIFY(scanner->ports().isEmpty());
        QVERIFY(!scanner->isScanning());
        QVERIFY(!scanner->isScanning());
        QVERIFY(scanner->isFirstScan());
    }

    void failedRunsPublishEmptyAndKeepTheBaseline_data()
    {
        QTest::addColumn<QByteArray>("failingBody");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("logPrefix");
        // An empty body becomes "exit 0" in a file without execute permission, so the run fails to
        // start; the other row starts fine but prints a byte that is not valid UTF-8, and its
        // empty prefix skips the log check.
        QTest::newRow("cannot start") << QByteArray() << false << "❌ Failed to run lsof: ";
        QTest::newRow("not UTF-8") << QByteArray("printf 'COMMAND PID\\nnode 1 u 3u IPv4 0 0 TCP *:3000 \\377\\n'\n")
                                   << true << "";
    }

    void failedRunsPublishEmptyAndKeepTheBaseline()
    {
        QFETCH(QByteArray, failingBody);
        QFETCH(bool, executable);
        QFETCH(QString, logPrefix);

        LogCapture log;
        const QString path = listingTool();
        setListing(header + listening("node", 10, 3000));
        auto scanner = makeScanner(path);
        scan(*scanner);
        // The first listing that has a port ends first-scan mode at once and becomes the baseline.
        QCOMPARE(keys(scanner->ports()), QStringList{"10-3000"});
        QVERIFY(!scanner->isFirstScan());

        const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner;
        // Rewrites the same "listing" file the scanner was built with, so its next run uses the
        // failing body.
        tool("listing", failingBody.isEmpty() ? QByteArray("exit 0\n") : failingBody,
             executable ? readable | QFile::ExeOwner : readable);
        scan(*scanner);
        QVERIFY(scanner->ports().isEmpty());
        QVERIFY(!scanner->isScanning());
        // The failed run published an empty list but left the baseline as it was.
        QCOMPARE(keys(scanner->previousPorts()), QStringList{"10-3000"});
        if (!logPrefix.isEmpty())
            QCOMPARE(log.linesStartingWith(logPrefix).size(), 1);

        // Back to normal: the port compares with the baseline from before the failure.
        listingTool();
        setListing(header + listening("node", 10, 3000) + listening("vite", 11, 5173));
        scan(*scanner);
        // Only 11-5173 is reported: 10-3000 was in the baseline from before the failure, so the
        // empty result in between did not make it count as new.
        QCOMPARE(m_notifications.opened, QStringList{"11-5173"});
    }

    void stderrIsReportedAndParsingGoesOn()
    {
        LogCapture log;
        auto scanner = makeScanner(tool("warn", "echo 'lsof: WARNING: cannot stat /run/x' >&2\n"
                                                "printf '" + header + listening("node", 4711, 3000) + "'\n"));
        scan(*scanner);
        // The stderr text is logged after a fixed prefix, and the rows on stdout are still parsed.
        QCOMPARE(log.linesStartingWith("⚠️ lsof stderr: "),
                 QStringList{"⚠️ lsof stderr: lsof: WARNING: cannot stat /run/x"});
        QCOMPARE(keys(scanner->ports()), QStringList{"4711-3000"});
        // The same warning on every run is logged once.
        scan(*scanner);
        QCOMPARE(log.linesStartingWith("⚠️ lsof stderr: ").size(), 1);

        log.clear();
        // Standard error holding only spaces, tabs and newlines gives no warning line.
        auto quiet = makeScanner(tool("blank", "printf '  \\n\\t\\n' >&2\n"));
        scan(*quiet);
        QVERIFY(log.linesStartingWith("⚠️").isEmpty());
    }

    void overlappingScanIsRefused()
    {
        LogCapture log;
        // The sleep keeps the first run going long enough for a second startScan to arrive while
        // it runs.
        auto scanner = makeScanner(tool("slow", "sleep 1\nprintf '" + header + listening("node", 1, 3000) + "'\n"));
        QSignalSpy finished(scanner.get(), &PortScanner::scanFinished);
        scanner->startScan();
        QVERIFY(scanner->isScanning());

        // The main thread is free while the tool runs: events are handled and a second request is refused.
        QTest::qWait(200);
        QVERIFY(scanner->isScanning());
        scanner->startScan();
        QCOMPARE(log.count("⏳ Scan already in progress — skipping this run"), 1);
        QVERIFY(finished.wait(20000));
        // Two requests give one scanFinished, since the second never started a run.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(keys(scanner->ports()), QStringList{"1-3000"});
        QVERIFY(!scanner->isScanning());
    }

    void gracePeriodForAnEmptyFirstScan()
    {
        LogCapture log;
        auto scanner = makeScanner(listingTool());
        // With the clock at 1.2 s and no ports, the scan is inside the grace period and the
        // scanner stays in first-scan mode.
        m_clock.advance(1200ms);
        scan(*scanner);
        QCOMPARE(log.lines().last(),
                 "⏳ First scan returned 0 ports within grace period (1.2s) - staying in first-scan mode");
        QVERIFY(scanner->isFirstScan());
        QVERIFY(!scanner->isScanning());

        // Another 2 s puts the total at 3.2 s, past the grace period, so the empty result is taken
        // as the baseline.
        m_clock.advance(2000ms);
        scan(*scanner);
        QCOMPARE(log.lines().last(), "✅ Finalizing first scan: 0 ports found (time: 3.2s)");
        QVERIFY(!scanner->isFirstScan());

        // A port that opens later is new against the empty baseline.
        setListing(header + listening("node", 7, 3000));
        scan(*scanner);
        QCOMPARE(m_notifications.opened, QStringList{"7-3000"});
    }

    void firstScanWithPortsFinalisesAtOnce()
    {
        LogCapture log;
        auto scanner = makeScanner(listingTool());
        setListing(header + listening("node", 7, 3000) + listening("pg", 8, 5432));
        scan(*scanner);
        // Ports found end the first scan whatever the time; 0.0s because this scanner was built
        // after the earlier advances.
        QCOMPARE(log.lines().last(), "✅ Finalizing first scan: 2 ports found (time: 0.0s)");
        QVERIFY(!scanner->isFirstScan());
        // Ports in the scan that sets the baseline are not reported as opened.
        QVERIFY(m_notifications.opened.isEmpty());
    }

    void reportsOpenedPortsOnce()
    {
        auto scanner = makeScanner(listingTool());
        setListing(header + listening("node", 7, 3000));
        scan(*scanner);

        setListing(header + listening("node", 7, 3000) + listening("vite", 9, 5173));
        scan(*scanner);
        // The unchanged second scan must not report 9-5173 again.
        scan(*scanner);
        QCOMPARE(m_notifications.opened, QStringList{"9-5173"});

        // Closing reports nothing and leaves the baseline; a new pid on the same port is new.
        setListing(header + listening("vite", 12, 5173));
        scan(*scanner);
        // 7-3000 closing adds nothing to opened; 12-5173 is new because the key holds the pid,
        // though 5173 was already listed.
        QCOMPARE(m_notifications.opened, (QStringList{"9-5173", "12-5173"}));
        // The baseline now matches the latest listing, so 7-3000 and 9-5173 are gone from it.
        QCOMPARE(keys(scanner->previousPorts()), QStringList{"12-5173"});
        QCOMPARE(keys(scanner->ports()), QStringList{"12-5173"});
    }

    // A port is closed once no row has its number: not when another process takes the number over, nor for a
    // number a new range only hides, nor on the scan that sets the baseline.
    void closedPortsByNumber_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("closed"); // keys as last listed
        const QByteArray node = listening("node", 7, 3000);
        const QByteArray vite = listening("vite", 9, 5173);
        QTest::newRow("nothing changes") << node + vite << node + vite << QStringList{};
        QTest::newRow("a process exits") << node + vite << node << QStringList{"9-5173"};
        QTest::newRow("every process exits") << node + vite << QByteArray() << QStringList{"7-3000", "9-5173"};
        // Port 5173 is still listed under pid 12, so nothing is closed though 9-5173 is gone.
        QTest::newRow("another pid takes the number") << node + vite << node + listening("vite", 12, 5173)
                                                      << QStringList{};
        QTest::newRow("one of two sharing the number exits")
            << node + vite + listening("vite", 10, 5173) << node + listening("vite", 10, 5173) << QStringList{};
        // Both rows for 5173 vanish but the signal holds one entry for the number, here 9-5173,
        // the row listed first.
        QTest::newRow("both sharing the number exit, one report")
            << node + vite + listening("vite", 10, 5173) << node << QStringList{"9-5173"};
        // 3000 disappears and 5173 appears in the same scan: only 7-3000 is closed.
        QTest::newRow("an opening beside it") << node << vite << QStringList{"7-3000"};
    }

    void closedPortsByNumber()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, closed);
        auto scanner = makeScanner(listingTool());
        QSignalSpy spy(scanner.get(), &PortScanner::portsClosed);
        setListing(header + before);
        scan(*scanner);
        // The first scan sets the baseline and the second repeats the listing; neither may report
        // anything closed.
        scan(*scanner);
        QCOMPARE(spy.count(), 0);
        setListing(header + after);
        scan(*scanner);
        // One scan emits at most one portsClosed, carrying every closed key in one list.
        QCOMPARE(spy.count(), closed.isEmpty() ? 0 : 1);
        if (!closed.isEmpty())
            QCOMPARE(keys(spy.at(0).at(0).value<QList<PortInfo>>()), closed);
        // Reported once: the next scan has it as its baseline.
        scan(*scanner);
        QCOMPARE(spy.count(), closed.isEmpty() ? 0 : 1);
    }

    void closedPortsFollowTheBaselineAndTheRange()
    {
        auto scanner = makeScanner(listingTool());
        QSignalSpy spy(scanner.get(), &PortScanner::portsClosed);
        setListing(header + listening("a", 1, 2999) + listening("b", 2, 3000) + listening("c", 3, 4000));
        scan(*scanner);
        // Out of a new range: hidden, not closed.
        scanner->setPortRange(PortRange{3000, 3999});
        scan(*scanner);
        QCOMPARE(keys(scanner->ports()), QStringList{"2-3000"});
        QCOMPARE(spy.count(), 0);

        // A new baseline reports nothing closed either: what went before it is only no longer listed.
        setListing(header);
        QSignalSpy finished(scanner.get(), &PortScanner::scanFinished);
        // resetBaseline starts a scan of its own, so finished is waited on here instead of calling
        // scan.
        scanner->resetBaseline();
        QVERIFY(finished.count() == 1 || finished.wait(20000));
        QCOMPARE(spy.count(), 0);
        setListing(header + listening("b", 2, 3000));
        scan(*scanner);
        setListing(header);
        scan(*scanner);
        // 3000 lies inside the range still set, so its row going away is a close against the new
        // baseline.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(keys(spy.at(0).at(0).value<QList<PortInfo>>()), QStringList{"2-3000"});
    }

    // A process's details are read as its first port is listed, once: not again while it stays listed, not for
    // its next port, and never on a scan where nothing changed.
    void processDetailsReadOncePerProcess()
    {
        const QString folder = m_dir.filePath(QStringLiteral("project"));
        QDir().mkpath(folder);
        writeFile(folder + "/package.json", R"({"name": "first"})");
        ListenerProcess first({}, folder);
        auto scanner = makeScanner(listingTool());
        // The row carries the pid of a running ListenerProcess, so details can be read for a
        // process that exists.
        const QByteArray one = listening("kestrum-t", int(first.pid()), 4001);
        setListing(header + one);
        scan(*scanner);
        // The project comes in from a walk of its own, maybe after the scan.
        QTRY_COMPARE(projects(*scanner), QStringList{"4001:first"});
        QVERIFY(scanner->portsModel()->details(scanner->ports().first()).commandLine.startsWith(qEnvironmentVariable("KESTRUM_TEST_LISTENER")));

        // The file changes under the running process: what was read stays.
        writeFile(folder + "/package.json", R"({"name": "second"})");
        scan(*scanner);
        // Same listing, so nothing is read again and the old name stays.
        QCOMPARE(projects(*scanner), QStringList{"4001:first"});
        setListing(header + one + listening("kestrum-t", int(first.pid()), 4002));
        scan(*scanner);
        // The second port of the same pid takes the details read for its first port, so it shows
        // "first" though the file now says "second".
        QCOMPARE(projects(*scanner), (QStringList{"4001:first", "4002:first"}));

        // A new process is read afresh.
        ListenerProcess second({}, folder);
        setListing(header + one + listening("kestrum-t", int(second.pid()), 4003));
        scan(*scanner);
        // A different pid is read afresh and picks up the rewritten file.
        QTRY_COMPARE(projects(*scanner), (QStringList{"4001:first", "4003:second"}));
    }

    void portRangeAppliesFromTheNextScan()
    {
        auto scanner = makeScanner(listingTool());
        setListing(header + listening("a", 1, 2999) + listening("b", 2, 3000) + listening("c", 3, 4000));
        scan(*scanner);
        QSignalSpy rangeChanged(scanner.get(), &PortScanner::portRangeChanged);
        scanner->setPortRange(PortRange{3000, 3999});
        QCOMPARE(rangeChanged.count(), 1);
        // setPortRange does not filter the ports already listed; all three stay until the next
        // scan.
        QCOMPARE(scanner->ports().size(), 3);
        scan(*scanner);
        QCOMPARE(keys(scanner->ports()), QStringList{"2-3000"});
    }

    void largeOutputDoesNotStall()
    {
        // Far more than a pipe buffer on both streams, the error stream first.
        auto scanner = makeScanner(tool("big", "yes '' | head -c 10485760 >&2\n"
                                               "printf '" + header + "'\n"
                                               "yes 'node 1 u 3u IPv4 0x0 0t0 TCP *:3000 (LISTEN)' | head -c 10485760\n"));
        scan(*scanner);
        // Every one of the many rows names pid 1 and port 3000, so they collapse into a single
        // key.
        QCOMPARE(keys(scanner->ports()), QStringList{"1-3000"});
    }

    void runawayOutputIsCut()
    {
        LogCapture log;
        const QString path = tool("endless", "yes 'garbage garbage garbage'\n");
        // With 30s against an endless stream, the run ends by the 1024 * 1024 output cap, leaving
        // no standard output and one failure line.
        const LsofOutput output = QCoro::waitFor(runLsof(path, LsofLimits{30s, 1024 * 1024}));
        QVERIFY(!output.standardOutput);
        QCOMPARE(log.linesStartingWith("❌ Failed to run lsof: ").size(), 1);
    }

    void stuckToolTimesOut()
    {
        LogCapture log;
        // exec makes sleep take over the shell's process, so ending the run ends the sleep itself.
        const QString path = tool("stuck", "exec sleep 60\n");
        const LsofOutput output = QCoro::waitFor(runLsof(path, LsofLimits{300ms, 1024}));
        QVERIFY(!output.standardOutput);
        QCOMPARE(log.linesStartingWith("❌ Failed to run lsof: ").size(), 1);
    }

    void autoScanTimer()
    {
        auto scanner = makeScanner(listingTool());
        QSignalSpy finished(scanner.get(), &PortScanner::scanFinished);
        scanner->startAutoScan(5);
        QTRY_VERIFY(scanner->isAutoScanRunning());
        // The interval is given in seconds: 5 becomes 5000ms.
        QCOMPARE(scanner->autoScanInterval(), 5000ms);

        // A restart replaces the timer and scans at once; stop-start-stop-start in a row ends with one timer.
        QVERIFY(finished.wait(20000));
        finished.clear();
        scanner->startAutoScan(10);
        // Restarting auto scan starts a scan at once.
        QVERIFY(scanner->isScanning());
        scanner->stopAutoScan();
        scanner->startAutoScan(10);
        QTest::qWait(50);
        QCOMPARE(scanner->autoScanInterval(), 10000ms);
        // After stop and start in a row, the scanner still owns a single QTimer.
        QCOMPARE(scanner->findChildren<QTimer *>().size(), 1);

        scanner->stopAutoScan();
        QTRY_VERIFY(!scanner->isAutoScanRunning());

        // The timer itself starts scans.
        QVERIFY(finished.count() == 1 || finished.wait(20000));
        finished.clear();
        scanner->startAutoScan(0.2);
        // Three finishes with no manual startScan show the timer firing again and again.
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 3, 20000);
        scanner->stopAutoScan();
    }
};

QTEST_GUILESS_MAIN(TestPortScanner)
#include "tst_portscanner.moc"
