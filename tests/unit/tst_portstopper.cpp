// Stopping real processes and finding their working folders, with what the app connects to each kill.
#include "app/KillFollowUp.h"
#include "platform/ProcessStart.h"
#include "platform/SockDiag.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "scanner/PortOpener.h"
#include "scanner/PortOwners.h"
#include "platform/ProcessHandle.h"
#include "stores/KilledPortHistory.h"
#include "stores/Preferences.h"
#include "ui/ports/KillConfirmationBackend.h"

#include "ListenerProcess.h"
#include "LogCapture.h"
#include "RecordingNotifications.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <unistd.h>

// Fixture whose members are rebuilt by init before every test and torn down by cleanup, so no test
// sees another's scanner, stopper, recordings or preferences file.
class TestPortStopper : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Recreated in init on a new file, named from m_case, so values set by one test never reach
    // the next.
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<KilledPortHistory> m_history;
    RecordingNotifications m_notifications;
    RecordingUsage m_usage;
    QList<QUrl> m_opened;
    // Built once with enabled = false and handed to the notifier and to every stopper, including
    // those made by makeStopper and pidsNeverActedOn.
    PortOwners m_owners{PortOwnersSetup{.enabled = false}};
    std::unique_ptr<PortScanner> m_scanner;
    std::unique_ptr<PortNotifier> m_notifier;
    std::unique_ptr<PortStopper> m_stopper;
    std::unique_ptr<PortOpener> m_opener;
    // Bumped in init, so each test function, and each data row, gets its own preferences file and
    // its own kill-call record file.
    int m_case = 0;

    // Blocks for up to 30 seconds until a full scan ends, so later ports() and listed() calls see
    // the processes started before it.
    void scan()
    {
        // The spy exists before startScan, so an emission during the call is recorded.
        QSignalSpy finished(m_scanner.get(), &PortScanner::scanFinished);
        m_scanner->startScan();
        QVERIFY(finished.wait(30000));
    }

    // Kills and waits for the kill and the rescan it starts.
    void kill(qint64 pid)
    {
        // Both spies are set up before killProcess, because the follow-up rescan and the end of
        // the kill may already happen inside the call.
        QSignalSpy killed(m_stopper.get(), &PortStopper::killFinished);
        QSignalSpy scanned(m_scanner.get(), &PortScanner::scanFinished);
        m_stopper->killProcess(pid, std::nullopt);
        // QSignalSpy::wait returns true only for a new emission, so a signal already recorded is
        // checked through count() first.
        QVERIFY(killed.count() == 1 || killed.wait(30000));
        // The rescan comes from the follow-up wired by connectKillFollowUp, not from the stopper
        // itself.
        QVERIFY(scanned.count() == 1 || scanned.wait(30000));
    }

    // A stopper set up as `setup` says, with the app's follow-up connected.
    void makeStopper(PortStopperSetup setup)
    {
        // Replaces the stopper built in init. The follow-up has to be connected again because the
        // earlier connections were made to the destroyed object.
        m_stopper = std::make_unique<PortStopper>(*m_scanner->portsModel(), m_owners, setup);
        connectKillFollowUp(*m_stopper, *m_scanner, *m_notifier, *m_history, m_usage);
    }

    // Returns the first row of the last scan's results with this pid, or nullopt if the pid has no
    // listed port.
    std::optional<PortInfo> listed(qint64 pid) const
    {
        for (const PortInfo &port : m_scanner->ports()) {
            if (port.pid == pid)
                return port;
        }
        return std::nullopt;
    }

    // Confirms the kill card for the listed port and waits until the stop has come to an end.
    void confirmOnCard(KillConfirmationBackend &card, const PortInfo &port, const QList<PortInfo> &holders = {})
    {
        // With holders given, requestAll asks the card to stop every process sharing the port's
        // socket. Otherwise only the one listed process is stopped.
        QSignalSpy finished(m_stopper.get(), &PortStopper::killFinished);
        holders.isEmpty() ? card.request(port) : card.requestAll(port, holders);
        card.confirm();
        QVERIFY(finished.count() == 1 || finished.wait(30000));
        // The card can still be busy just after killFinished, so this polls rather than checking
        // once.
        QTRY_VERIFY(!card.isBusy());
    }

    // Matches the whole title exactly, so "Port Killed" and "Port Killed" followed by a user name
    // are counted apart.
    QList<NotificationRequest> requestsTitled(const QString &title) const
    {
        QList<NotificationRequest> found;
        for (const NotificationRequest &request : m_notifications.requests) {
            if (request.title == title)
                found.append(request);
        }
        return found;
    }

    // Static and given the scanner explicitly, so it could also check a scanner other than
    // m_scanner.
    static bool lists(const PortScanner &scanner, qint64 pid)
    {
        return std::any_of(scanner.ports().begin(), scanner.ports().end(),
                           [pid](const PortInfo &p) { return p.pid == pid; });
    }

private Q_SLOTS:
    // Order matters: preferences come before the history built on them, and the scanner comes
    // before the notifier, stopper and opener that hold references to it.
    void init()
    {
        m_preferences = std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_case)));
        m_history = std::make_unique<KilledPortHistory>(*m_preferences);
        m_notifications.clear();
        m_usage = {};
        m_opened.clear();
        m_scanner = std::make_unique<PortScanner>();
        m_notifier = std::make_unique<PortNotifier>(m_notifications, *m_preferences, *m_scanner, m_owners, m_usage);
        m_stopper = std::make_unique<PortStopper>(*m_scanner->portsModel(), m_owners);
        // openUrl only records the URL in m_opened, so the folder tests can check what would have
        // been opened.
        m_opener = std::make_unique<PortOpener>(PortOpenerSetup{
            .lsofPath = m_scanner->lsofPath(), .openUrl = [this](const QUrl &url) { m_opened.append(url); }});
        // The same follow-up wiring the app uses; tests that replace the stopper repeat it in
        // makeStopper.
        connectKillFollowUp(*m_stopper, *m_scanner, *m_notifier, *m_history, m_usage);
    }

    // Destroys the objects that refer to the scanner before the scanner itself. The history and
    // preferences stay until the next init replaces them.
    void cleanup()
    {
        m_opener.reset();
        m_stopper.reset();
        m_notifier.reset();
        m_scanner.reset();
    }

    void politeKillNeedsNoForce()
    {
        ListenerProcess child;
        // With a user name set, the kill notification's title gains ", " and that name, as the
        // comparison below expects.
        m_preferences->setValue(PreferenceKey::UserName, QStringLiteral("Ada"));
        scan();
        QVERIFY(lists(*m_scanner, child.pid()));

        LogCapture log;
        kill(child.pid());
        QTRY_VERIFY(!child.isRunning());
        // A SIGTERM line and no "Forced kill" line show the first signal alone ended the process.
        QVERIFY(log.lines().contains(QStringLiteral("⚠️ Sent SIGTERM to PID %1").arg(child.pid())));
        QVERIFY(log.linesStartingWith("✅ Forced kill").isEmpty());
        QVERIFY(!lists(*m_scanner, child.pid()));

        // The history record appears after killFinished, so it is polled.
        QTRY_COMPARE(m_history->records().size(), 1);
        QCOMPARE(m_history->records()[0].pid, child.pid());
        QCOMPARE(m_history->records()[0].port, child.port());
        // Other processes may open ports meanwhile: look at the kill notification only.
        const auto killNotice = std::find_if(m_notifications.requests.cbegin(), m_notifications.requests.cend(),
                                             [](const NotificationRequest &r) { return r.category.isEmpty(); });
        QVERIFY(killNotice != m_notifications.requests.cend());
        QCOMPARE(killNotice->title, "Port Killed, Ada");
        QCOMPARE(m_notifications.killed,
                 QStringList{QStringLiteral("%1 (PID %2) on port %3 has been terminated")
                                 .arg(QStringLiteral("kestrum-test-listener"))
                                 .arg(child.pid())
                                 .arg(child.port())});
        QCOMPARE(m_usage.increments, 1);
        // One usage update, carrying a count of 1 and no other values.
        QCOMPARE(m_usage.updates, (QList<RecordingUsage::Update>{{qint64(1), std::nullopt, std::nullopt}}));
    }

    // What follows a kill comes in one order: the process is counted, its port reported, the list rescanned,
    // and only then is the kill finished.
    void followUpComesInOrder()
    {
        // Records the follow-up steps in the order they happen and compares them with the one
        // order the app needs.
        ListenerProcess child;
        scan();
        QVERIFY(lists(*m_scanner, child.pid()));
        QStringList steps;
        // Used as the context of each connection, so the lambdas, which capture steps by
        // reference, are disconnected when it goes out of scope.
        QObject listening; // the connections end with the test
        connect(m_stopper.get(), &PortStopper::processStopped, &listening, [&] { steps.append("stopped"); });
        connect(m_stopper.get(), &PortStopper::portKilled, &listening, [&] { steps.append("port killed"); });
        // isScanningChanged fires both when a scan starts and when it ends; only the start is
        // recorded as "rescan".
        connect(m_scanner.get(), &PortScanner::isScanningChanged, &listening, [&] {
            if (m_scanner->isScanning())
                steps.append("rescan");
        });
        connect(m_stopper.get(), &PortStopper::killFinished, &listening, [&] { steps.append("finished"); });
        kill(child.pid());
        QCOMPARE(steps, (QStringList{"stopped", "port killed", "rescan", "finished"}));
        QCOMPARE(m_usage.increments, 1);
    }

    // Each way a stop can end, from the card: only a process that ended counts as a kill; one that did not
    // leaves the card open with the reason and nothing counted, notified or recorded.
    void stopOutcomes_data()
    {
        // One row per way a stop can end. "pidfd" chooses how signals are sent, and "reason" is
        // the failure reason the card should show.
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("pidfd");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ends on SIGTERM") << "plain" << true << true << false << "";
        QTest::newRow("ignores SIGTERM") << "ignores-term" << true << true << true << "";
        QTest::newRow("a zombie once it ends") << "zombie" << true << true << false << "";
        // forceSignal is SIGCONT in this row, so the forced step runs and logs, yet the process
        // lives on.
        QTest::newRow("outlives the forced signal") << "outlives" << true << false << true << "It is still running";
        QTest::newRow("another user's") << "other-user" << true << false << false << "It belongs to nobody";
        // The rows with pidfd false send signals through the kill program. They have no "outlives"
        // row.
        QTest::newRow("kill program, ends on SIGTERM") << "plain" << false << true << false << "";
        QTest::newRow("kill program, ignores SIGTERM") << "ignores-term" << false << true << true << "";
        QTest::newRow("kill program, a zombie once it ends") << "zombie" << false << true << false << "";
        QTest::newRow("kill program, another user's") << "other-user" << false << false << false << "It belongs to nobody";
    }

    void stopOutcomes()
    {
        QFETCH(QString, process);
        QFETCH(bool, pidfd);
        QFETCH(bool, succeeds);
        QFETCH(bool, forced);
        QFETCH(QString, reason);
        const bool otherUser = process == QStringLiteral("other-user");
        // Running a listener under another uid and switching the effective uid both need root, so
        // this row is skipped otherwise.
        if (otherUser && ::geteuid() != 0)
            QSKIP("needs root to run a listener as another user");

        PortStopperSetup setup;
        setup.signalling.usePidfd = pidfd;
        // Harmless: the process outlives what stands for SIGKILL.
        if (process == QStringLiteral("outlives"))
            setup.forceSignal = SIGCONT;
        makeStopper(setup);

        std::unique_ptr<ListenerProcess> plain;
        std::unique_ptr<ZombieParent> zombie;
        std::unique_ptr<ControlledListener> nobody;
        qint64 pid = 0;
        if (process == QStringLiteral("zombie")) {
            zombie = std::make_unique<ZombieParent>();
            pid = zombie->childPid();
        } else if (otherUser) {
            // setpriv starts the listener with uid and gid 65534, no supplementary groups and no
            // inheritable capabilities.
            nobody = std::make_unique<ControlledListener>(QStringList{
                "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"});
            // "listen4 0" asks the helper to open a listening socket; a reply starting with
            // "error" means it could not.
            QVERIFY(!nobody->command("listen4 0").startsWith("error"));
            pid = nobody->pid();
        } else {
            const bool ignores = process != QStringLiteral("plain");
            plain = std::make_unique<ListenerProcess>(ignores ? QStringList{"--ignore-term"} : QStringList{});
            pid = plain->pid();
        }
        scan();
        const std::optional<PortInfo> port = listed(pid);
        QVERIFY(port);

        KillConfirmationBackend card(*m_stopper, *m_scanner->portsModel());
        LogCapture log;
        {
            // Another user's process is out of reach only for a user who is neither its owner nor root.
            struct ActingAs
            {
                bool active;
                explicit ActingAs(bool on) : active(on) { if (active) QVERIFY2(::seteuid(65533) == 0, "seteuid"); }
                ~ActingAs() { if (active) ::seteuid(0); }
            } acting(otherUser);
            confirmOnCard(card, *port);
        }

        QCOMPARE(card.succeeded(), succeeds);
        // Exactly one "Forced kill" line in the forced rows and none otherwise.
        QCOMPARE(log.linesStartingWith("✅ Forced kill").size(), forced ? 1 : 0);
        if (succeeds) {
            QVERIFY(card.failure().isEmpty());
            QCOMPARE(m_usage.increments, 1);
            QTRY_COMPARE(m_history->records().size(), 1);
            QTRY_COMPARE(requestsTitled("Port Killed").size(), 1);
        } else {
            // The card names the command and pid, and the reason comes separately through
            // failureReason.
            QCOMPARE(card.failure(), QStringLiteral("Could not stop %1 (PID %2)").arg(port->command).arg(pid));
            QCOMPARE(card.failureReason(), reason);
            // A failed stop leaves the card open until it is closed explicitly.
            QVERIFY(card.isOpen());
            card.close();
            QVERIFY(!card.isOpen());
            QCOMPARE(log.linesStartingWith("❌ Could not stop PID").size(), 1);
            // Gives any late follow-up time to arrive, so the zero counts below mean none came
            // rather than none yet.
            QTest::qWait(50);
            QCOMPARE(m_usage.increments, 0);
            QVERIFY(m_history->records().isEmpty());
            QVERIFY(requestsTitled("Port Killed").isEmpty());
            // Signal 0 only tests that the pid still exists; the failed stop must have left the
            // process running.
            QVERIFY(::kill(static_cast<pid_t>(pid), 0) == 0);
        }
    }

    // A supervisor that starts its worker again: the stop counts, and the user is told the port is taken
    // again, by whom and by what.
    void restartedListenerIsReported()
    {
        // The supervisor starts a new worker once the first ends, so the port is held again by a
        // different pid.
        SupervisedListener supervised;
        m_preferences->setValue(PreferenceKey::UserName, QStringLiteral("Ada"));
        scan();
        const std::optional<PortInfo> port = listed(supervised.childPid());
        QVERIFY(port);
        const qint64 first = supervised.childPid();
        // Passes the listed start time so the kill is tied to that exact process.
        m_stopper->killProcess(first, port->startTime);
        const qint64 second = supervised.waitForRestart();
        QVERIFY(second > 0);
        QTRY_COMPARE(requestsTitled("Port Still in Use, Ada").size(), 1);
        const NotificationRequest notice = requestsTitled("Port Still in Use, Ada").constFirst();
        // The expected supervisor name is the listener helper's file name cut to its first 15
        // characters.
        const QString supervisor = QFileInfo(qEnvironmentVariable("KESTRUM_TEST_LISTENER")).fileName().left(15);
        QCOMPARE(notice.body, QStringLiteral("worker (PID %1) is listening on port %2 again, restarted by %3")
                                  .arg(second)
                                  .arg(supervised.port())
                                  .arg(supervisor));
        QCOMPARE(notice.payload.value("pid").toLongLong(), second);
        QCOMPARE(notice.payload.value("port").toLongLong(), qint64(supervised.port()));
        QCOMPARE(notice.category, QStringLiteral("PORTS_NOTIFICATION"));
        QCOMPARE(m_usage.increments, 1);
        // The stop still counts and is still reported as a kill, alongside the notice that the
        // port is held again.
        QCOMPARE(requestsTitled("Port Killed, Ada").size(), 1);
    }

    // Forked workers share one socket: stopping one leaves the port held by the others; "Stop All" frees it
    // and is reported once.
    void forkedWorkersAreStoppedTogether()
    {
        // Builds one listening socket shared by a server and three forked workers, then checks
        // single stops against "Stop All".
        ControlledListener server;
        // "listen4 0" replies with two space-separated fields, and the second is the port number
        // chosen.
        const QStringList opened = server.command("listen4 0").split(' ');
        QCOMPARE(opened.size(), 2);
        const quint16 number = static_cast<quint16>(opened[1].toUInt());
        QList<qint64> workers;
        // Each "fork" returns the new worker's pid; the workers inherit the socket, giving 4
        // holders in all.
        for (int i = 0; i < 3; ++i)
            workers.append(server.command("fork").toLongLong());
        scan();
        const std::optional<PortInfo> port = listed(server.pid());
        QVERIFY(port);
        const QList<PortInfo> holders = m_scanner->portsModel()->socketHolders(*port);
        QCOMPARE(holders.size(), 4);
        // Finds the model row from the port's position in ports(), so the holder count the model
        // shows can be checked.
        const QModelIndex row = m_scanner->portsModel()->index(int(m_scanner->ports().indexOf(*port)));
        QCOMPARE(row.data(PortListModel::SocketHoldersRole).toInt(), 4);

        // One worker alone: the others, listening all along, still hold the port; nothing restarted them.
        m_stopper->killProcess(workers[0], listed(workers[0])->startTime);
        QTRY_COMPARE(requestsTitled("Port Still in Use").size(), 1);
        const NotificationRequest held = requestsTitled("Port Still in Use").constFirst();
        // Which of the three remaining holders the notice names is not fixed, so only the end of
        // the body and the pid set are checked.
        QVERIFY2(held.body.endsWith(QStringLiteral(") is listening on port %1 again").arg(number)), qPrintable(held.body));
        QVERIFY(QList<qint64>({server.pid(), workers[1], workers[2]}).contains(held.payload.value("pid").toLongLong()));

        // The kill's own rescan may still be on its way: scan until the list shows the three left.
        const auto threeLeft = [&] {
            const std::optional<PortInfo> now = listed(server.pid());
            return now && m_scanner->portsModel()->socketHolders(*now).size() == 3;
        };
        for (int attempt = 0; attempt < 20 && !threeLeft(); ++attempt)
            scan();
        QVERIFY2(threeLeft(), qPrintable(QStringLiteral("%1 ports listed").arg(m_scanner->ports().size())));
        // Clears what the single stop recorded, so the counts below belong to "Stop All" alone.
        m_notifications.clear();
        m_history->clear();
        m_usage = {};
        KillConfirmationBackend card(*m_stopper, *m_scanner->portsModel());
        const PortInfo rest = *listed(server.pid());
        confirmOnCard(card, rest, m_scanner->portsModel()->socketHolders(rest));
        QVERIFY(card.succeeded());
        // Stop All covers the three holders that were left, yet counts as one kill with one notice
        // and one history record.
        QCOMPARE(card.processCount(), 3);
        QCOMPARE(m_usage.increments, 1);
        QTRY_COMPARE(requestsTitled("Port Killed").size(), 1);
        QTRY_COMPARE(m_history->records().size(), 1);
        // Waits past the last default freePortChecks entry, taken as milliseconds, plus 200 ms, so
        // a late "still in use" notice would already have come.
        QTest::qWait(int(PortStopperSetup{}.freePortChecks.back().count()) + 200);
        QVERIFY(requestsTitled("Port Still in Use").isEmpty());
        SockDiag diag;
        // An empty vector, not nullopt: the socket query worked and found nothing listening on the
        // port.
        QCOMPARE(diag.listeningOn(number), std::optional(std::vector<ListeningSocket>{}));
    }

    void stubbornProcessIsForced()
    {
        // The helper ignores SIGTERM, so only the forcing step can end it.
        ListenerProcess child({QStringLiteral("--ignore-term")});
        scan();
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        kill(child.pid());
        // At least 800 ms pass before the process is forced, showing the stopper waits after
        // SIGTERM before forcing.
        QVERIFY(timer.elapsed() >= 800);
        QTRY_VERIFY(!child.isRunning());
        // Ended by a signal rather than exiting, which QProcess reports as CrashExit.
        QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);
        QVERIFY(log.lines().contains(QStringLiteral("✅ Forced kill for PID %1").arg(child.pid())));
    }

    void unlistedPidIsStillSignalledAndCounted()
    {
        ListenerProcess child; // started after the scan: not in the list
        LogCapture log;
        // The pid is signalled and counted even though no port row exists for it.
        kill(child.pid());
        QTRY_VERIFY(!child.isRunning());
        QCOMPARE(m_usage.increments, 1);
        // With no listed port there is nothing to name in a kill notice or to record in the
        // history.
        QVERIFY(m_notifications.killed.isEmpty());
        QTest::qWait(50);
        QVERIFY(m_history->records().isEmpty());
    }

    void lowestPortIsRecorded()
    {
        // "--count 2" makes the helper listen on two ports.
        ListenerProcess child({QStringLiteral("--count"), QStringLiteral("2")});
        scan();
        QList<qint64> ports;
        for (const PortInfo &p : m_scanner->ports()) {
            if (p.pid == child.pid())
                ports.append(p.port);
        }
        QCOMPARE(ports.size(), 2);
        kill(child.pid());
        QTRY_COMPARE(m_history->records().size(), 1);
        // When one process held several ports, the history keeps the lowest.
        QCOMPARE(m_history->records()[0].port, *std::min_element(ports.begin(), ports.end()));
    }

    // The listed process's start time goes with the kill: a pid that now names another process is left alone.
    void stalePidIsNeverSignalled()
    {
        ListenerProcess child;
        scan();
        const auto listed = std::find_if(m_scanner->ports().begin(), m_scanner->ports().end(),
                                         [&](const PortInfo &p) { return p.pid == child.pid(); });
        QVERIFY(listed != m_scanner->ports().end());
        QVERIFY(listed->startTime);
        const std::optional<quint64> start = listed->startTime;
        // The listed start time must match the platform's own reading for the pid, or the stale
        // check below would mean nothing.
        QCOMPARE(start, processStartTime(child.pid()));

        LogCapture log;
        QSignalSpy killed(m_stopper.get(), &PortStopper::killFinished);
        // A start time one past the real one stands for a pid that now names another process; the
        // stopper must only log and finish.
        m_stopper->killProcess(child.pid(), *start + 1);
        QVERIFY(killed.count() == 1 || killed.wait(5000));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("⚠️ PID %1 is no longer the process that was listed — "
                                                         "nothing was signalled").arg(child.pid())});
        QVERIFY(child.isRunning());
        QCOMPARE(m_usage.increments, 0);

        // The scan spy starts only now, so the earlier refused kill is not taken for this rescan.
        QSignalSpy scanned(m_scanner.get(), &PortScanner::scanFinished);
        m_stopper->killProcess(child.pid(), start);
        QVERIFY(killed.count() == 2 || killed.wait(30000));
        QTRY_VERIFY(!child.isRunning());
        QCOMPARE(m_usage.increments, 1);
        QVERIFY(scanned.count() == 1 || scanned.wait(30000));
    }

    // Pids the kill program would read as a group, wrap to 32 bits or turn on the app: nothing is signalled and
    // no folder is looked up. The kill program here only writes down what it was asked.
    void pidsNeverActedOn_data()
    {
        // Each pid here must be refused before any signal or folder lookup.
        QTest::addColumn<qint64>("pid");
        QTest::newRow("zero, our own process group") << qint64(0);
        QTest::newRow("negative, a process group") << qint64(-1);
        QTest::newRow("init") << qint64(1);
        QTest::newRow("this app") << QCoreApplication::applicationPid();
        // 4294967297 is 2^32 + 1, which becomes 1 when cut to 32 bits.
        QTest::newRow("wraps to 1") << qint64(4294967297);
        // 4294967295 is 2^32 − 1, which reads as −1 as a signed 32-bit value.
        QTest::newRow("wraps to -1, every process") << qint64(4294967295);
        QTest::newRow("above the kernel's pid range") << qint64(4194305);
    }

    void pidsNeverActedOn()
    {
        QFETCH(qint64, pid);
        // Each row gets its own record file through m_case, so an earlier row's calls cannot make
        // this one fail.
        const QString record = m_dir.filePath(QStringLiteral("kill-calls-%1").arg(m_case));
        const QString program = m_dir.filePath(QStringLiteral("recording-kill"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script appends its arguments to the record file, so the file exists only if the
        // script was run at least once.
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> \"%1\"\n").arg(record).toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A local scanner and stopper are used so that only this stopper takes the recording kill
        // program; m_notifier still refers to m_scanner.
        PortScanner scanner;
        PortStopperSetup stopperSetup;
        stopperSetup.signalling.killProgram = program;
        PortStopper stopper(*scanner.portsModel(), m_owners, stopperSetup);
        PortOpener opener({.lsofPath = scanner.lsofPath(), .openUrl = [this](const QUrl &url) { m_opened.append(url); }});
        connectKillFollowUp(stopper, scanner, *m_notifier, *m_history, m_usage);

        LogCapture log;
        QSignalSpy killed(&stopper, &PortStopper::killFinished);
        stopper.killProcess(pid, std::nullopt);
        QVERIFY(killed.count() == 1 || killed.wait(5000));
        QVERIFY(log.linesStartingWith("⚠️ Sent SIGTERM").isEmpty());
        QCOMPARE(log.linesStartingWith("❌ Not a process Kestrum may stop: ").size(), 1);
        QCOMPARE(m_usage.increments, 0);
        // The folder lookup refuses the same pids and returns nullopt.
        QCOMPARE(QCoro::waitFor(opener.findWorkingFolder(pid)), std::nullopt);
        QVERIFY2(!QFile::exists(record), "the kill program was run");

        // The recording program does see a call it is given (it only writes the call down).
        const ProcessHandle::Opened self = ProcessHandle::open(QCoreApplication::applicationPid(), std::nullopt,
                                                               Signalling{.usePidfd = false, .killProgram = program});
        QVERIFY(self.handle);
        QCoro::waitFor(self.handle->signal(0));
        QVERIFY(QFile::exists(record));
    }

    void workingFolderWithSpaces()
    {
        // The folder name has a plain space and a double space, to check the path reaches the
        // lookup and the URL unchanged.
        const QString folder = m_dir.filePath("My Projects/api  server");
        QVERIFY(QDir().mkpath(folder));
        ListenerProcess child({}, folder);
        const std::optional<QString> found = QCoro::waitFor(m_opener->findWorkingFolder(child.pid()));
        // The expected value is the canonical form of the folder, which is how the opener returns
        // it.
        QCOMPARE(found, std::optional<QString>(QFileInfo(folder).canonicalFilePath()));

        LogCapture log;
        QSignalSpy done(m_opener.get(), &PortOpener::openFolderFinished);
        m_opener->openFolder(child.pid());
        QVERIFY(done.wait(30000));
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(*found)});
        QCOMPARE(log.lines(), QStringList{"📂 Opened folder: " + *found});
    }

    // The child goes out of scope before the lookup, so the pid names no running listener.
    void workingFolderOfAnExitedProcess()
    {
        qint64 pid = 0;
        {
            ListenerProcess child;
            pid = child.pid();
        }
        LogCapture log;
        QSignalSpy done(m_opener.get(), &PortOpener::openFolderFinished);
        m_opener->openFolder(pid);
        QVERIFY(done.wait(30000));
        QVERIFY(m_opened.isEmpty());
        // No URL is opened; only a warning is logged.
        QCOMPARE(log.lines(), QStringList{QStringLiteral("⚠️ Could not find folder for PID %1").arg(pid)});
    }
};

QTEST_GUILESS_MAIN(TestPortStopper)
#include "tst_portstopper.moc"
