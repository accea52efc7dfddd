// Watched ports: the stored list, and what the user is told when a watched port closes and listens again, with
// real listeners, the real listing tool and the real stopper.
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

class TestWatchedPorts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    ManualClock m_clock;
    RecordingNotifications m_notifications;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<WatchedPorts> m_watched;
    int m_case = 0;

    // The app's wiring of a scanner with its notifier and stopper, on the real listing tool.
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
        QVERIFY(finished.wait(30000));
    }

    // Stops through the stopper and waits for the kill and the rescan it starts.
    static void stop(WiredScanner &scanner, qint64 pid)
    {
        QSignalSpy killed(scanner.stopper.get(), &PortStopper::killFinished);
        QSignalSpy scanned(scanner.get(), &PortScanner::scanFinished);
        scanner.stopper->killProcess(pid);
        QVERIFY(killed.count() == 1 || killed.wait(30000));
        QVERIFY(scanned.count() == 1 || scanned.wait(30000));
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
    }

    void cleanup()
    {
        m_watched.reset();
        m_preferences.reset();
    }

    // What a stored value reads as, however it got into the file: a list of port numbers, each once.
    void storedValues_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: absent
        QTest::addColumn<QList<qint64>>("ports");
        QTest::newRow("absent") << QVariant() << QList<qint64>{};
        QTest::newRow("ports, in stored order") << QVariant(QVariantList{qint64(8080), qint64(3000)})
                                                << QList<qint64>{8080, 3000};
        QTest::newRow("the lowest and highest port") << QVariant(QVariantList{qint64(1), qint64(65535)})
                                                     << QList<qint64>{1, 65535};
        QTest::newRow("a text, no list") << QVariant(QStringLiteral("3000")) << QList<qint64>{};
        QTest::newRow("a lone number") << QVariant(qint64(3000)) << QList<qint64>{};
        QTest::newRow("a dictionary") << QVariant(QVariantMap{{QStringLiteral("3000"), true}}) << QList<qint64>{};
        QTest::newRow("entries that are no port")
            << QVariant(QVariantList{qint64(0), qint64(-1), qint64(65536), 3000.0, 80.5, QStringLiteral("8080"), true,
                                     QVariant(), QVariantList{qint64(22)}, qint64(5432)})
            << QList<qint64>{5432};
        QTest::newRow("repeats") << QVariant(QVariantList{qint64(3000), qint64(8080), qint64(3000), qint64(8080)})
                                 << QList<qint64>{3000, 8080};
    }

    void storedValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(QList<qint64>, ports);
        StoredPreferences::set(m_preferences->path(), QStringLiteral("watchedPorts"), stored);
        QCOMPARE(m_watched->ports(), ports);
        QCOMPARE(WatchedPorts::fromStored(m_preferences->value(PreferenceKey::WatchedPorts)), ports);
        for (const qint64 port : ports)
            QVERIFY(m_watched->isWatched(port));
        QVERIFY(!m_watched->isWatched(4444));

        // A change keeps what was good and drops the rest.
        m_watched->toggle(4444);
        QCOMPARE(StoredPreferences::read(m_preferences->path()).value(QStringLiteral("watchedPorts")),
                 QVariant(QVariantList(ports.cbegin(), ports.cend()) << qint64(4444)));
    }

    void changesRoundTrip()
    {
        QSignalSpy changed(m_watched.get(), &WatchedPorts::changed);
        m_watched->toggle(3000);
        m_watched->setWatched(8080, true);
        QCOMPARE(changed.count(), 2);
        // Already so: nothing is written and nobody is told.
        m_watched->setWatched(8080, true);
        m_watched->setWatched(5173, false);
        // No port at all.
        m_watched->toggle(0);
        m_watched->setWatched(70000, true);
        QCOMPARE(changed.count(), 2);

        const QVariant stored = QVariant(QVariantList{qint64(3000), qint64(8080)});
        QCOMPARE(Preferences(m_preferences->path()).value(PreferenceKey::WatchedPorts), stored);
        QCOMPARE(StoredPreferences::read(m_preferences->path()).value(QStringLiteral("watchedPorts")), stored);
        QCOMPARE(WatchedPorts(*m_preferences).ports(), (QList<qint64>{3000, 8080}));

        m_watched->toggle(3000);
        QCOMPARE(m_watched->ports(), QList<qint64>{8080});
        m_watched->setWatched(8080, false);
        QVERIFY(m_watched->ports().isEmpty());
        QCOMPARE(changed.count(), 4);
        QCOMPARE(Preferences(m_preferences->path()).value(PreferenceKey::WatchedPorts), QVariant(QVariantList()));

        // A second store on the same preferences hears of it as well.
        WatchedPorts other(*m_preferences);
        QSignalSpy otherChanged(&other, &WatchedPorts::changed);
        m_watched->toggle(9229);
        QCOMPARE(otherChanged.count(), 1);
        QVERIFY(other.isWatched(9229));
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
            stopperSetup.killProgram = harmlessKill();
            stopperSetup.usePidfd = false;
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

QTEST_GUILESS_MAIN(TestWatchedPorts)
#include "tst_watchedports.moc"
