// What the notifier tells the user of the ports: the quiet rules, the cap on one scan's notifications, its
// switch, and the watched ports that close and listen again. On scripted listings, and on real listeners with the
// real listing tool and the real stopper.
#include "app/KillFollowUp.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "stores/Preferences.h"
#include "stores/WatchedPorts.h"

#include "ListenerProcess.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "RecordingNotifications.h"
#include "StoredPreferences.h"
#include "WiredScanner.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QByteArray header = "COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n";

QByteArray listening(const char *command, int pid, int port)
{
    return QStringLiteral("%1 %2 dev 23u IPv4 0xabc 0t0 TCP *:%3 (LISTEN)\n").arg(command).arg(pid).arg(port).toUtf8();
}

} // namespace

class TestPortNotifier : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    ManualClock m_clock;
    RecordingNotifications m_notifications;
    RecordingUsage m_usage;
    // Read by the notifier where a test brings no preferences of its own: no name, no quiet rules.
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<WatchedPorts> m_watched;
    int m_case = 0;

    // A tool that prints whatever the listing file holds at the time of the run.
    QString listingTool()
    {
        const QString path = m_dir.filePath(QStringLiteral("listing"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write("#!/bin/sh\ncat '" + m_dir.filePath("listing.txt").toUtf8() + "'\n");
        file.close();
        file.setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        setListing(header);
        return path;
    }

    void setListing(const QByteArray &text)
    {
        QFile file(m_dir.filePath("listing.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The app's wiring of a scanner with its notifier and stopper, on a scripted listing.
    WiredScanner makeScanner(const QString &toolPath, Preferences *preferences = nullptr)
    {
        PortScannerSetup setup;
        setup.lsofCandidates = {toolPath};
        // The scripts describe sockets the kernel does not have: the change gate would keep their first listing.
        setup.useChangeGate = false;
        setup.addUnlistedListeners = false;
        setup.clock = &m_clock;
        return WiredScanner(setup, m_notifications, preferences ? *preferences : *m_preferences, {}, m_usage);
    }

    // The same on the real listing tool, with closed ports told too.
    WiredScanner makeScanner(PortStopperSetup stopperSetup = {})
    {
        PortScannerSetup setup;
        setup.clock = &m_clock;
        WiredScanner wired(setup, m_notifications, *m_preferences, std::move(stopperSetup));
        connectClosedNotifications(*wired.scanner, *wired.stopper, *wired.notifier);
        return wired;
    }

    // A kill program that signals nothing: the process outlives its stop.
    QString harmlessKill()
    {
        const QString path = m_dir.filePath(QStringLiteral("harmless-kill"));
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        script.write("#!/bin/sh\nexit 0\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    static void scan(PortScanner &scanner)
    {
        QSignalSpy finished(&scanner, &PortScanner::scanFinished);
        scanner.startScan();
        QVERIFY(finished.count() == 1 || finished.wait(30000));
    }

    // Stops through the stopper and waits for the kill and the rescan it starts.
    static void stop(WiredScanner &scanner, qint64 pid)
    {
        QSignalSpy killed(scanner.stopper.get(), &PortStopper::killFinished);
        QSignalSpy scanned(scanner.get(), &PortScanner::scanFinished);
        scanner.stopper->killProcess(pid, std::nullopt);
        QVERIFY(killed.count() == 1 || killed.wait(30000));
        QVERIFY(scanned.count() == 1 || scanned.wait(30000));
    }

    static QStringList keys(const QList<PortInfo> &ports)
    {
        QStringList out;
        for (const PortInfo &p : ports)
            out.append(p.key());
        return out;
    }

    static std::optional<PortInfo> listed(const PortScanner &scanner, qint64 pid)
    {
        for (const PortInfo &port : scanner.ports()) {
            if (port.pid == pid)
                return port;
        }
        return std::nullopt;
    }

    // Other programs on the machine may open ports meanwhile: only the closed-port notifications for this one.
    QList<NotificationRequest> closedNotices(quint16 port) const
    {
        QList<NotificationRequest> found;
        for (const NotificationRequest &request : m_notifications.requests) {
            if (request.title.startsWith(QStringLiteral("Port Closed"))
                && request.body.endsWith(QStringLiteral(" port %1").arg(port)))
                found.append(request);
        }
        return found;
    }

private Q_SLOTS:
    void init()
    {
        m_preferences = std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_case)));
        m_watched = std::make_unique<WatchedPorts>(*m_preferences);
        m_notifications.clear();
        m_usage = {};
    }

    void cleanup()
    {
        m_watched.reset();
        m_preferences.reset();
    }

    // Quiet rules keep a port's opening from notifying, and nothing else: it is listed, and its kill still says so.
    // A rule by program holds from the first opening, though the program comes from the command line the scan read.
    void quietRules_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("notified");
        QTest::addColumn<QStringList>("silenced"); // by port number
        // Four at once: the fourth is summed up in a notification of its own.
        QTest::newRow("none") << QVariant() << QStringList{"7-3000", "8-5000", "9-5173"} << QStringList{};
        QTest::newRow("a port and a command in another case")
            << QVariant(QVariantList{qint64(3000), QStringLiteral("CODE")}) << QStringList{"9-5173", "LISTENER"}
            << QStringList{"3000", "5000"};
        QTest::newRow("the program behind a cut command name")
            << QVariant(QVariantList{QStringLiteral("kestrum-test-listener")}) << QStringList{"7-3000", "8-5000", "9-5173"}
            << QStringList{"6000"};
        QTest::newRow("one malformed entry drops only itself")
            << QVariant(QVariantList{qint64(3000), QVariantMap{{"port", 5000}}}) << QStringList{"8-5000", "9-5173", "LISTENER"}
            << QStringList{"3000"};
        QTest::newRow("not an array") << QVariant(QStringLiteral("3000")) << QStringList{"7-3000", "8-5000", "9-5173"}
                                      << QStringList{};
        QTest::newRow("a port out of range")
            << QVariant(QVariantList{qint64(3000), qint64(70000)}) << QStringList{"8-5000", "9-5173", "LISTENER"}
            << QStringList{"3000"};
    }

    void quietRules()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, notified);
        QFETCH(QStringList, silenced);
        Preferences preferences(m_dir.filePath(QStringLiteral("quiet.json")));
        StoredPreferences::set(preferences.path(), QStringLiteral("quietRules"), stored);
        ListenerProcess listener;
        const QString listenerKey = PortInfo::portKey(listener.pid(), 6000);
        notified.replaceInStrings(QStringLiteral("LISTENER"), listenerKey);
        notified.sort();

        auto scanner = makeScanner(listingTool(), &preferences);
        setListing(header + listening("node", 1, 80));
        scan(*scanner);
        LogCapture log;
        setListing(header + listening("node", 1, 80) + listening("node", 7, 3000) + listening("code", 8, 5000)
                   + listening("vite", 9, 5173) + listening("kestrum-t", int(listener.pid()), 6000));
        scan(*scanner);
        QCOMPARE(scanner->ports().size(), 5);
        QStringList opened = m_notifications.opened;
        opened.sort();
        QCOMPARE(opened, notified);
        // The fourth port is summed up whether a rule holds or not: the log tells which were silenced.
        QStringList quiet;
        for (const QString &line : log.linesStartingWith(QStringLiteral("🔕 No notification for port ")))
            quiet.append(line.section(u' ', 5, 5));
        quiet.sort();
        QCOMPARE(quiet, silenced);

        scanner.notifier->sendPortKilledNotification(scanner->ports().at(1));
        QTRY_COMPARE(m_notifications.killed.size(), 1);
    }

    // One scan that finds hundreds of new ports raises three notifications and one for the rest; quiet ports
    // count for neither, and the log still names every port.
    void burstOfPortsIsOneNotification_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("500, no name") << 500 << QString() << "Ports Opened" << "497 more ports are listening";
        QTest::newRow("4, a name") << 4 << "Ada" << "Ports Opened, Ada" << "1 more port is listening";
        QTest::newRow("3: each its own") << 3 << QString() << QString() << QString();
    }
    void burstOfPortsIsOneNotification()
    {
        QFETCH(int, count);
        QFETCH(QString, userName);
        QFETCH(QString, title);
        QFETCH(QString, body);
        Preferences preferences(m_dir.filePath(QStringLiteral("burst-%1.json").arg(QTest::currentDataTag())));
        preferences.setValue(PreferenceKey::UserName, userName);
        // A quiet port among them neither shows nor counts toward the three.
        preferences.setValue(PreferenceKey::QuietRules, QVariantList{qint64(20000)});
        auto scanner = makeScanner(listingTool(), &preferences);
        setListing(header + listening("node", 1, 80));
        scan(*scanner);

        LogCapture log;
        QByteArray listing = header + listening("node", 1, 80) + listening("quiet", 2, 20000);
        for (int i = 0; i < count; ++i)
            listing += listening("burst", 100, 30000 + i);
        setListing(listing);
        scan(*scanner);
        QTRY_COMPARE(log.linesStartingWith("✅ Notification sent for port ").size(), count);
        QCOMPARE(log.linesStartingWith("🔕 No notification for port 20000").size(), 1);
        QCOMPARE(m_notifications.opened, (QStringList{"100-30000", "100-30001", "100-30002"}));
        QList<NotificationRequest> summaries;
        for (const NotificationRequest &request : std::as_const(m_notifications.requests)) {
            if (request.category == QStringLiteral("PORTS_NOTIFICATION"))
                summaries.append(request);
        }
        QCOMPARE(summaries.size(), title.isEmpty() ? 0 : 1);
        if (!title.isEmpty()) {
            QCOMPARE(summaries[0].title, title);
            QCOMPARE(summaries[0].body, body);
            // "View" highlights the first port the summary stands for.
            QCOMPARE(summaries[0].payload.value("port").toLongLong(), 30003);
        }
    }

    void notificationsSwitch()
    {
        LogCapture log;
        auto scanner = makeScanner(listingTool());
        setListing(header + listening("node", 7, 3000));
        scan(*scanner);

        scanner.notifier->setNotificationsEnabled(false);
        QCOMPARE(log.lines().last(), "🔔 Notifications disabled");
        setListing(header + listening("node", 7, 3000) + listening("vite", 9, 5173));
        scan(*scanner);
        QVERIFY(m_notifications.opened.isEmpty());
        QCOMPARE(keys(scanner->previousPorts()), (QStringList{"7-3000", "9-5173"}));

        // Switching on starts a new baseline at once, even long after launch, and posts nothing for open ports.
        setListing(header + listening("node", 7, 3000) + listening("vite", 9, 5173) + listening("go", 4, 8080));
        m_clock.advance(60s);
        QSignalSpy finished(scanner.get(), &PortScanner::scanFinished);
        scanner.notifier->setNotificationsEnabled(true);
        QVERIFY(scanner->isFirstScan());
        QVERIFY(log.lines().contains("🔔 Notifications enabled"));
        QVERIFY(log.lines().contains(
            "🔄 Reset to first-scan mode - will establish new baseline without notifications"));
        QVERIFY(finished.wait(20000));
        QVERIFY(!scanner->isFirstScan());
        QVERIFY(m_notifications.opened.isEmpty());

        using Update = RecordingUsage::Update;
        QCOMPARE(m_usage.updates, (QList<Update>{{std::nullopt, false, std::nullopt},
                                                 {std::nullopt, true, std::nullopt}}));
    }

    // A port that stops listening, and who ended it: the user hears only of a watched port Kestrum did not stop.
    void closedPort_data()
    {
        QTest::addColumn<QString>("ending"); // "exits", "stopped", or "signalled N s before it exits"
        QTest::addColumn<bool>("watched");
        QTest::addColumn<bool>("notificationsOn");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("title"); // empty: no notification
        QTest::newRow("watched, exits") << "exits" << true << true << QString() << "Port Closed";
        QTest::newRow("watched, exits, a name") << "exits" << true << true << "Ada" << "Port Closed, Ada";
        QTest::newRow("watched, Kestrum stops it") << "stopped" << true << true << "Ada" << QString();
        QTest::newRow("watched, exits 5 s after Kestrum signalled it")
            << "signalled 5 s before it exits" << true << true << QString() << QString();
        QTest::newRow("watched, exits 11 s after Kestrum signalled it")
            << "signalled 11 s before it exits" << true << true << QString() << "Port Closed";
        QTest::newRow("unwatched, exits") << "exits" << false << true << QString() << QString();
        QTest::newRow("watched, notifications off") << "exits" << true << false << QString() << QString();
    }

    void closedPort()
    {
        QFETCH(QString, ending);
        QFETCH(bool, watched);
        QFETCH(bool, notificationsOn);
        QFETCH(QString, userName);
        QFETCH(QString, title);
        m_preferences->setValue(PreferenceKey::UserName, userName);
        ListenerProcess child;
        if (watched)
            m_watched->setWatched(child.port(), true);
        PortStopperSetup stopperSetup;
        const bool signalledFirst = ending.startsWith(QStringLiteral("signalled"));
        if (signalledFirst) {
            stopperSetup.signalling.killProgram = harmlessKill();
            stopperSetup.signalling.usePidfd = false;
        }
        WiredScanner scanner = makeScanner(stopperSetup);
        scan(*scanner);
        const std::optional<PortInfo> row = listed(*scanner, child.pid());
        QVERIFY(row);
        if (!notificationsOn)
            scanner.notifier->setNotificationsEnabled(false);

        LogCapture log;
        QSignalSpy closed(scanner.get(), &PortScanner::portsClosed);
        if (ending == QStringLiteral("stopped")) {
            stop(scanner, child.pid());
            QTRY_VERIFY(!child.isRunning());
        } else {
            if (signalledFirst) {
                stop(scanner, child.pid());
                QVERIFY(child.isRunning());
                m_clock.advance(std::chrono::seconds(ending.section(u' ', 1, 1).toInt()));
            }
            child.stop();
            scan(*scanner);
        }
        QVERIFY(!listed(*scanner, child.pid()));

        // The scanner saw the port close, whatever the user is told: the switch is the notifier's.
        QList<qint64> closedNumbers;
        for (const QList<QVariant> &arguments : std::as_const(closed)) {
            for (const PortInfo &port : arguments.at(0).value<QList<PortInfo>>())
                closedNumbers.append(port.port);
        }
        QCOMPARE(closedNumbers.count(child.port()), 1);

        if (title.isEmpty()) {
            QVERIFY(closedNotices(child.port()).isEmpty());
            QVERIFY(log.linesStartingWith("✅ Closed-port notification sent").isEmpty());
            const QString ours = QStringLiteral("🔕 No notification for watched port %1 (%2): Kestrum stopped it")
                                     .arg(child.port())
                                     .arg(row->command);
            QCOMPARE(log.lines().contains(ours), watched && notificationsOn && ending != QStringLiteral("exits"));
            return;
        }
        QTRY_COMPARE(closedNotices(child.port()).size(), 1);
        const NotificationRequest notice = closedNotices(child.port()).first();
        QCOMPARE(notice.title, title);
        // lsof cuts the command to nine characters; the notification names the program whole.
        QCOMPARE(notice.body, QStringLiteral("%1 (PID %2) stopped listening on port %3")
                                  .arg(QStringLiteral("kestrum-test-listener"))
                                  .arg(child.pid())
                                  .arg(child.port()));
        // Nothing to act on: the process is gone.
        QVERIFY(notice.category.isEmpty());
        QVERIFY(notice.payload.isEmpty());
        QTRY_VERIFY(log.lines().contains(QStringLiteral("✅ Closed-port notification sent for port %1").arg(child.port())));
    }

    // A quiet rule keeps an opening silent, unless the user watches that port: then they hear it listens again.
    void reopeningUnderAQuietRule_data()
    {
        QTest::addColumn<bool>("watched");
        QTest::newRow("watched") << true;
        QTest::newRow("not watched") << false;
    }

    void reopeningUnderAQuietRule()
    {
        QFETCH(bool, watched);
        auto first = std::make_unique<ListenerProcess>();
        const quint16 number = first->port();
        m_preferences->setValue(PreferenceKey::QuietRules, QVariantList{qint64(number)});
        if (watched)
            m_watched->setWatched(number, true);
        WiredScanner scanner = makeScanner();
        scan(*scanner);
        QVERIFY(listed(*scanner, first->pid()));
        first.reset();
        scan(*scanner);
        QCOMPARE(closedNotices(number).size(), watched ? 1 : 0);

        ListenerProcess again({QString::number(number)});
        QCOMPARE(again.port(), number);
        LogCapture log;
        scan(*scanner);
        const std::optional<PortInfo> row = listed(*scanner, again.pid());
        QVERIFY(row);
        const QString silenced = QStringLiteral("🔕 No notification for port %1 (%2): a quiet rule holds")
                                     .arg(number)
                                     .arg(row->command);
        if (watched) {
            QTRY_VERIFY(m_notifications.opened.contains(again.key()));
            QVERIFY(!log.lines().contains(silenced));
            const auto opened = std::find_if(m_notifications.requests.cbegin(), m_notifications.requests.cend(),
                                             [&](const NotificationRequest &request) {
                                                 return request.payload.value("pid").toLongLong() == again.pid();
                                             });
            QVERIFY(opened != m_notifications.requests.cend());
            QCOMPARE(opened->title, QStringLiteral("Port Opened"));
            QCOMPARE(opened->body, QStringLiteral("%1 (PID %2) is listening on port %3")
                                       .arg(QStringLiteral("kestrum-test-listener"))
                                       .arg(again.pid())
                                       .arg(number));
        } else {
            QVERIFY(log.lines().contains(silenced));
            QVERIFY(!m_notifications.opened.contains(again.key()));
        }
    }
};

QTEST_GUILESS_MAIN(TestPortNotifier)
#include "tst_portnotifier.moc"
