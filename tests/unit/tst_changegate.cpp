// The change gate against the real listing tool: a scanner that reuses its listing while the gate sees no
// change must publish what a scanner running lsof every time publishes, whatever the processes do.
#include "core/Log.h"
#include "scanner/LsofRunner.h"
#include "scanner/PortListModel.h"
#include "scanner/PortScanner.h"

#include "ListenerProcess.h"
#include "LogCapture.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <map>
#include <memory>

namespace {

// One listening socket a test process opened, as its `listen4`/`listen6` answer reported it, plus
// the address family it was asked for.
struct Socket
{
    // Descriptor number inside the listener process: the value the `close`, `rebind` and `to <pid>
    // close` commands name.
    int fd = 0;
    // Port the listener answered with; when port 0 was asked for, this is the one the kernel
    // chose.
    int port = 0;
    bool v6 = false;
};

// A child forked from a root through the root's `fork` command. It is addressed by pid in `to
// <pid> ...` commands sent through that root.
struct Worker
{
    // Pid as the root printed it in answer to `fork`.
    qint64 pid = 0;
    QList<Socket> sockets; // the copies it still holds
};

// One directly started listener process with the sockets it still holds and the workers it forked;
// the random test keeps up to six of these.
struct Root
{
    // Owned through a pointer so a Root can be moved into and erased from the vector without
    // copying the process.
    std::unique_ptr<ControlledListener> process;
    QList<Socket> sockets;
    QList<Worker> workers;
    // Set for a root started under the namespace wrapper; such a root is only ever asked for IPv4
    // listeners, since `startRoot` and kind 1 pass `v6 && !otherNamespace`.
    bool otherNamespace = false;
};

} // namespace

// `m_dir` lives for the whole test case and holds every counting script together with its `.runs`
// file.
class TestChangeGate : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The real lsof found in initTestCase; the counting scripts exec it, and the ungated scanners
    // run it directly.
    QString m_lsof;
    // Stays empty when neither `unshare` form ran, and then step kind 9 is never taken.
    QStringList m_otherNamespace; // the wrapper that puts a process in a network namespace of its own
    QString m_noNamespaceReason;
    // True only if a loopback IPv6 listen succeeded; random steps then pick IPv6 half the time.
    bool m_ipv6 = false;

    // The real lsof behind a script that counts its runs, after `also` (a shell line).
    QString countingLsof(const QString &name, const QString &also = {})
    {
        // The run log sits next to the script as `<path>.runs`, which is where `runs()` looks for
        // it.
        const QString path = m_dir.filePath(name);
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        // The script appends one `run` line to the log, runs `also` with `%1` already replaced by
        // its own path, then execs lsof with all its arguments, so the scanner sees lsof's own
        // output and exit status. With an empty `also` the middle line is blank.
        script.write(QStringLiteral("#!/bin/sh\necho run >> '%1.runs'\n%3\nexec '%2' \"$@\"\n")
                         .arg(path, m_lsof, also.isEmpty() ? also : also.arg(path))
                         .toUtf8());
        script.close();
        // Owner-only read, write and execute: the scanner must be able to run it as a program.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Drops the log of an earlier test that used the same name, so the count starts at zero.
        QFile::remove(path + ".runs");
        return path;
    }

    // Number of times the script started, one line each; a missing log, meaning no run yet, counts
    // as 0.
    static int runs(const QString &tool)
    {
        QFile file(tool + ".runs");
        return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
    }

    // The tool given is the only lsof candidate. `openSockDiag` stays empty unless a test passes
    // one, as the refusal row does to make it fail.
    static std::unique_ptr<PortScanner> makeScanner(const QString &tool, bool gated,
                                                    std::function<int()> openSockDiag = {})
    {
        PortScannerSetup setup;
        setup.lsofCandidates = {tool};
        setup.useChangeGate = gated;
        setup.openSockDiag = std::move(openSockDiag);
        return std::make_unique<PortScanner>(setup);
    }

    static bool scan(PortScanner &scanner)
    {
        // The spy is made before `startScan` so a `scanFinished` emitted during the call is still
        // caught. The return then checks that case first and otherwise waits up to 30 s, giving
        // false on timeout.
        QSignalSpy finished(&scanner, &PortScanner::scanFinished);
        scanner.startScan();
        return finished.count() == 1 || finished.wait(30000);
    }

    // The published rows of the given processes, as the panel would show them. Runs of spaces count as one:
    // lsof pads its columns to the widest row of the whole listing, and another program on the machine may open
    // or close a listener between the two scans compared.
    static QStringList rowsOf(const PortScanner &scanner, const QSet<qint64> &pids)
    {
        // One `pid port command | rawLine` string per port of the chosen pids, in the scanner's
        // own order, so comparing two lists also compares their order.
        QStringList rows;
        for (const PortInfo &port : scanner.ports()) {
            if (pids.contains(port.pid))
                rows.append(QStringLiteral("%1 %2 %3 | %4").arg(port.pid).arg(port.port).arg(port.command, port.rawLine.simplified()));
        }
        return rows;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without lsof every test here is meaningless, so the whole case fails at once.
        const std::optional<QString> lsof = locateLsof(lsofCandidatePaths());
        QVERIFY2(lsof, "lsof is not installed");
        m_lsof = *lsof;
        // The probe server closes when it goes out of scope; only the result of `listen` is kept.
        QTcpServer probe;
        m_ipv6 = probe.listen(QHostAddress::LocalHostIPv6);
        if (!m_ipv6)
            qInfo("no IPv6 loopback here: the listeners are IPv4 only");
        // `unshare -n` is tried first, then `unshare -rn`, which also makes a user namespace. Each
        // is run with `true`, and the first that exits with 0 becomes the wrapper.
        for (const QStringList &wrapper : {QStringList{"unshare", "-n"}, QStringList{"unshare", "-rn"}}) {
            if (QProcess::execute(wrapper.first(), wrapper.mid(1) + QStringList{"true"}) == 0) {
                m_otherNamespace = wrapper;
                break;
            }
        }
        if (m_otherNamespace.isEmpty()) {
            m_noNamespaceReason = QStringLiteral("unshare -n and unshare -rn are refused here");
            qInfo("no listener in another network namespace: %s", qPrintable(m_noNamespaceReason));
        }
    }

    // Random steps against a scanner that always runs lsof: after each, both publish the same rows for the
    // processes the test started. KESTRUM_TEST_SEED repeats a run.
    void matchesPlainLsofOverRandomSteps()
    {
        // Taken from KESTRUM_TEST_SEED when set, otherwise random. It is logged before anything
        // runs so a failing sequence can be replayed.
        const quint32 seed = qEnvironmentVariableIsSet("KESTRUM_TEST_SEED")
                                 ? qEnvironmentVariable("KESTRUM_TEST_SEED").toUInt()
                                 : QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        // A generator of its own, so the step sequence depends only on the seed and not on other
        // users of the global one.
        QRandomGenerator random(seed);
        // Only the gated scanner goes through the counting script; the plain one runs lsof
        // directly with the gate off and serves as the reference.
        const QString gatedTool = countingLsof(QStringLiteral("gated-lsof"));
        auto gated = makeScanner(gatedTool, true);
        auto plain = makeScanner(m_lsof, false);

        // Erasing a root in `endRoot` shifts the indices of every later root.
        std::vector<Root> roots;
        QSet<qint64> ours; // every pid the test made, also once ended: a gone process must stay unlisted
        // Pids of ended roots and workers. Each scan checks them against /proc because the system
        // may hand them out again.
        QSet<qint64> ended;
        // Returns a reference to a random element. Each call site only reaches it with a non-empty
        // container, since `bounded(0)` has no valid result.
        const auto pick = [&random](auto &items) -> auto & {
            return items[static_cast<qsizetype>(random.bounded(static_cast<quint32>(items.size())))];
        };
        QString failure;
        // Keeps only the first failure. The loop condition stops on it, so the message describes
        // the earliest mismatch and not its fallout.
        const auto expect = [&failure](bool ok, const QString &what) {
            if (!ok && failure.isEmpty())
                failure = what;
        };
        // A good answer is `<fd> <port>`. An `error` answer or a wrong shape records a failure and
        // adds no socket.
        const auto listen = [&](Root &root, int port, bool v6) {
            const QString answer = root.process->command(QStringLiteral("%1 %2").arg(v6 ? "listen6" : "listen4").arg(port));
            const QStringList parts = answer.split(u' ');
            expect(parts.size() == 2 && parts[0] != u"error", QStringLiteral("listen: %1").arg(answer));
            if (parts.size() == 2 && parts[0] != u"error")
                root.sockets.append({parts[0].toInt(), parts[1].toInt(), v6});
        };
        // The pid joins `ours` before the listen, so the root is compared even if its listen
        // fails. IPv6 is never asked for inside another namespace.
        const auto startRoot = [&](bool otherNamespace, int port, bool v6) {
            Root root;
            root.process = std::make_unique<ControlledListener>(otherNamespace ? m_otherNamespace : QStringList());
            root.otherNamespace = otherNamespace;
            ours.insert(root.process->pid());
            listen(root, port, v6 && !otherNamespace);
            roots.push_back(std::move(root));
        };
        // The root and all its workers are marked ended before `end()` runs. The erase then shifts
        // later indices, so `withSockets` and `workers` from this step must not be used after it.
        const auto endRoot = [&](std::size_t index) {
            ended.insert(roots[index].process->pid());
            for (const Worker &worker : roots[index].workers)
                ended.insert(worker.pid);
            roots[index].process->end();
            roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(index));
        };

        // Each step is followed by one scan of each scanner, so a full run makes 150 scans of
        // each.
        constexpr int steps = 150;
        int scans = 0;
        QStringList history;
        for (int step = 0; step < steps && failure.isEmpty(); ++step) {
            QString done;
            // Kinds 0 to 10 each name one change. A kind whose precondition fails falls through
            // and the step records `nothing`, but both scanners still scan.
            const quint32 kind = random.bounded(11U);
            // Evaluated every step so the random sequence for a seed stays the same, whichever
            // kind is chosen.
            const bool v6 = m_ipv6 && random.bounded(2U) == 1;
            // Rebuilt every step from the current roots: indices of roots holding a socket, and
            // (root, worker) index pairs.
            std::vector<std::size_t> withSockets;
            std::vector<std::pair<std::size_t, qsizetype>> workers;
            for (std::size_t i = 0; i < roots.size(); ++i) {
                if (!roots[i].sockets.isEmpty())
                    withSockets.push_back(i);
                for (qsizetype w = 0; w < roots[i].workers.size(); ++w)
                    workers.emplace_back(i, w);
            }
            // The first step always lands here because `roots` starts empty, and so does kind 1
            // with a single root. At six roots the branch does nothing.
            if (kind == 0 || roots.empty() || (kind == 1 && roots.size() < 2)) {
                if (roots.size() < 6) {
                    startRoot(false, 0, v6);
                    done = QStringLiteral("a process listens");
                }
            } else if (kind == 1) {
                // Any root, including one in another namespace, which then gets an IPv4 listener.
                Root &root = pick(roots);
                listen(root, 0, v6 && !root.otherNamespace);
                done = QStringLiteral("a process opens another listener");
            } else if (kind == 2 && !withSockets.empty()) {
                // Only roots holding a socket fork, at most three workers each. The worker records
                // a copy of the root's current sockets, matching the descriptors a forked child
                // inherits.
                Root &root = roots[pick(withSockets)];
                if (root.workers.size() < 3) {
                    const QString pid = root.process->command(QStringLiteral("fork"));
                    expect(pid.toLongLong() > 0, QStringLiteral("fork: %1").arg(pid));
                    root.workers.append({pid.toLongLong(), root.sockets});
                    ours.insert(pid.toLongLong());
                    done = QStringLiteral("a worker is forked");
                }
            } else if (kind == 3 && !workers.empty()) {
                // Copies the pair, so `r` and `w` are plain indices for the lookups that follow.
                const auto [r, w] = pick(workers);
                Worker &worker = roots[r].workers[w];
                if (!worker.sockets.isEmpty()) {
                    // Removed from the worker's own list so it is never closed twice. The root and
                    // other workers still hold their copies, so the port stays listed under them.
                    const Socket socket = worker.sockets.takeAt(random.bounded(static_cast<int>(worker.sockets.size())));
                    expect(roots[r].process->command(QStringLiteral("to %1 close %2").arg(worker.pid).arg(socket.fd)) == u"ok",
                           QStringLiteral("worker close"));
                    done = QStringLiteral("a worker closes its copy of port %1").arg(socket.port);
                }
            } else if (kind == 4 && !withSockets.empty()) {
                Root &root = roots[pick(withSockets)];
                // Only the root's descriptor closes; workers forked earlier keep the port listed
                // under their pids.
                const Socket socket = root.sockets.takeAt(random.bounded(static_cast<int>(root.sockets.size())));
                expect(root.process->command(QStringLiteral("close %1").arg(socket.fd)) == u"ok", QStringLiteral("close"));
                done = QStringLiteral("a process closes port %1").arg(socket.port);
            } else if (kind == 5 && !workers.empty()) {
                const auto [r, w] = pick(workers);
                // The pid is marked ended before the exit command, and the worker is dropped from
                // its root afterwards.
                const qint64 pid = roots[r].workers[w].pid;
                ended.insert(pid);
                expect(roots[r].process->command(QStringLiteral("to %1 exit").arg(pid)) == u"ok", QStringLiteral("worker exit"));
                roots[r].workers.removeAt(w);
                done = QStringLiteral("a worker exits");
            } else if (kind == 6) {
                // `roots` is non-empty here, because the first branch catches an empty list.
                endRoot(random.bounded(static_cast<quint32>(roots.size())));
                done = QStringLiteral("a process exits with its workers");
            } else if (kind == 7 && !withSockets.empty()) {
                // The socket and namespace are read before `endRoot` erases the root. A fresh root
                // then binds the same port number and family, so the listing must move that port
                // to a new pid.
                const std::size_t index = pick(withSockets);
                const bool otherNamespace = roots[index].otherNamespace;
                const Socket socket = roots[index].sockets.first();
                endRoot(index);
                startRoot(otherNamespace, socket.port, socket.v6);
                done = QStringLiteral("port %1 is bound again by a new process").arg(socket.port);
            } else if (kind == 8) {
                Root &root = pick(roots);
                // Names run from `n0` to `n999`. Half the time, when the root has workers, one of
                // them is renamed instead of the root.
                const QString name = QStringLiteral("n%1").arg(random.bounded(1000U));
                if (!root.workers.isEmpty() && random.bounded(2U) == 1) {
                    const Worker &worker = pick(root.workers);
                    expect(root.process->command(QStringLiteral("to %1 rename %2").arg(worker.pid).arg(name)) == u"ok",
                           QStringLiteral("worker rename"));
                } else {
                    expect(root.process->command(QStringLiteral("rename %1").arg(name)) == u"ok", QStringLiteral("rename"));
                }
                done = QStringLiteral("a process renames itself %1").arg(name);
            } else if (kind == 10 && !withSockets.empty()) {
                Root &root = roots[pick(withSockets)];
                const Socket &socket = pick(root.sockets);
                // Only a socket whose port the kernel chose can be bound again; the others stay where they are.
                if (root.process->command(QStringLiteral("rebind %1").arg(socket.fd)) == u"ok")
                    done = QStringLiteral("a process moves port %1 to every address").arg(socket.port);
            } else if (kind == 9 && !m_otherNamespace.isEmpty() && roots.size() < 6
                       && std::none_of(roots.begin(), roots.end(), [](const Root &r) { return r.otherNamespace; })) {
                // At most one root in another namespace at a time, IPv4 only. Its listeners must
                // never show, on either scanner.
                startRoot(true, 0, false);
                done = QStringLiteral("a process listens in another network namespace");
            }
            if (done.isEmpty())
                done = QStringLiteral("nothing");
            // The history goes into any failure message, so the steps before a mismatch can be
            // read off.
            history.append(QStringLiteral("%1: %2").arg(step).arg(done));

            // The gated scanner scans first, then the plain one; both see the processes in the
            // same state because nothing changes in between.
            expect(scan(*gated) && scan(*plain), QStringLiteral("a scan did not finish"));
            scans += 1;
            // Pids wrap quickly on a busy machine: an ended pid that is alive again belongs to someone else, who
            // may have started listening between the two scans.
            QSet<qint64> compared = ours;
            // An ended pid that exists again in /proc is left out of this comparison only. The
            // next scan checks it again.
            for (const qint64 pid : std::as_const(ended)) {
                if (QFile::exists(QStringLiteral("/proc/%1").arg(pid)))
                    compared.remove(pid);
            }
            const QStringList gatedRows = rowsOf(*gated, compared);
            const QStringList plainRows = rowsOf(*plain, compared);
            // Both lists hold rows only for the test's own live pids, so another listener on the
            // machine cannot cause a mismatch.
            expect(gatedRows == plainRows,
                   QStringLiteral("after the steps\n  %1\n  gated:\n    %2\n  lsof:\n    %3")
                       .arg(history.join(QStringLiteral("\n  ")), gatedRows.join(QStringLiteral("\n    ")),
                            plainRows.join(QStringLiteral("\n    "))));
        }
        // Scans minus runs is the number of times the gate reused its listing.
        qInfo("the gated scanner ran lsof %d times in %d scans", runs(gatedTool), scans);
        // The failure message repeats the seed, so the run can be replayed with the environment
        // variable.
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("seed %1 (KESTRUM_TEST_SEED=%1 repeats it): %2").arg(seed).arg(failure)));
    }

    // Each change shows on the first scan after it, also when the scan before reused its listing.
    void seesAChangeOnTheNextScan_data()
    {
        // Each row names one change, made after the gated scanner has reused its listing at least
        // once.
        QTest::addColumn<QString>("change");
        QTest::newRow("a new process listens") << "start";
        QTest::newRow("a listed process opens another listener") << "listen";
        QTest::newRow("a worker is forked") << "fork";
        QTest::newRow("a listed process renames itself") << "rename";
        QTest::newRow("a listed socket moves from loopback to every address") << "rebind";
        QTest::newRow("one of two holders of a socket closes its copy") << "worker close";
        QTest::newRow("a listed socket goes to a process that was already running") << "hand over";
    }

    void seesAChangeOnTheNextScan()
    {
        QFETCH(QString, change);
        // Lives for the whole row, so its pid stays listed.
        ControlledListener listed;
        // A worker forked before the socket opened holds nothing of it; one forked after holds a copy.
        qint64 worker = 0;
        // Stores the child's pid in `worker`; a non-positive answer makes the call fail.
        const auto fork = [&] {
            worker = listed.command(QStringLiteral("fork")).toLongLong();
            return worker > 0;
        };
        // The worker is forked before the socket opens, so it holds nothing until the socket is
        // handed to it later.
        if (change == u"hand over")
            QVERIFY(fork());
        // Port 0 lets the kernel choose, so `rebind` can move it later. The answer is `<fd>
        // <port>`, and its first field is the descriptor that later commands name.
        const QString opened = listed.command(QStringLiteral("listen4 0"));
        QVERIFY(opened.contains(u' '));
        const QString fd = opened.section(u' ', 0, 0);
        // Forked after the listen, so the worker holds a copy of the socket.
        if (change == u"worker close")
            QVERIFY(fork());
        const QString tool = countingLsof(QStringLiteral("next-scan-lsof"));
        auto gated = makeScanner(tool, true);
        // The first scan always runs lsof; only the scans after it can reuse.
        QVERIFY(scan(*gated));
        // Other programs on this machine may open or close listeners at any moment: wait for a quiet scan.
        bool reused = false;
        // Up to 100 tries for a scan that leaves the run count unchanged, meaning the gate saw no
        // change and reused the listing.
        for (int attempt = 0; attempt < 100 && !reused; ++attempt) {
            const int before = runs(tool);
            QVERIFY(scan(*gated));
            reused = runs(tool) == before;
        }
        QVERIFY2(reused, "no scan reused the listing");

        // Keeps the new process alive until the comparisons are done.
        std::unique_ptr<ControlledListener> started;
        // The pid that must carry the port after the change: the new process, the new worker, or
        // the worker that was handed the socket; otherwise the listed process itself.
        qint64 expectedPid = listed.pid();
        if (change == u"start") {
            started = std::make_unique<ControlledListener>();
            QVERIFY(started->command(QStringLiteral("listen4 0")).contains(u' '));
            expectedPid = started->pid();
        } else if (change == u"listen") {
            QVERIFY(listed.command(QStringLiteral("listen4 0")).contains(u' '));
        } else if (change == u"fork") {
            // The new worker inherits the listener, so the same port must now show under its pid
            // as well.
            expectedPid = listed.command(QStringLiteral("fork")).toLongLong();
            QVERIFY(expectedPid > 0);
        } else if (change == u"rebind") {
            // The later check requires the row to read `TCP *:`, meaning every address instead of
            // loopback.
            QCOMPARE(listed.command(QStringLiteral("rebind ") + fd), QStringLiteral("ok"));
        } else if (change == u"worker close") {
            // After this only the listed process holds the socket, so exactly one row is left.
            QCOMPARE(listed.command(QStringLiteral("to %1 close %2").arg(worker).arg(fd)), QStringLiteral("ok"));
        } else if (change == u"hand over") {
            // The worker gets its own copy of the descriptor, and the root then closes its own, so
            // the port belongs to the worker alone.
            QVERIFY(listed.command(QStringLiteral("give %1 %2").arg(worker).arg(fd)).toInt() > 0);
            QCOMPARE(listed.command(QStringLiteral("close ") + fd), QStringLiteral("ok"));
            expectedPid = worker;
        } else {
            QCOMPARE(listed.command(QStringLiteral("rename renamed")), QStringLiteral("ok"));
        }
        // The scan straight after the change must already show it; a fresh ungated scanner gives
        // the reference rows.
        QVERIFY(scan(*gated));
        auto plain = makeScanner(m_lsof, false);
        QVERIFY(scan(*plain));
        const QSet<qint64> pids{listed.pid(), expectedPid, worker};
        QCOMPARE(rowsOf(*gated, pids), rowsOf(*plain, pids));
        // Without this, a change missing from both scanners would still compare equal.
        QVERIFY(std::any_of(gated->ports().begin(), gated->ports().end(),
                            [&](const PortInfo &port) { return port.pid == expectedPid; }));
        // Field 2 of `pid port command | ...` is the command, which the rename must have changed.
        if (change == u"rename")
            QCOMPARE(rowsOf(*gated, pids).first().section(u' ', 2, 2), QStringLiteral("renamed"));
        if (change == u"rebind")
            QVERIFY(rowsOf(*gated, pids).first().contains(QStringLiteral("TCP *:")));
        // The two rows ask for exactly one holder left: the root in `worker close`, the worker in
        // `hand over`.
        if (change == u"worker close" || change == u"hand over")
            QCOMPARE(rowsOf(*gated, pids).size(), 1);
    }

    // A scan that keeps the listing logs nothing again of what lsof said on stderr, and leaves the list on
    // screen alone: not a row is announced.
    void keptListingIsQuiet()
    {
        // Captures every log line from here on, including the first scan's stderr line.
        LogCapture log;
        // The warning contains the current run count, 1, 2, 3 and so on, so every real lsof run
        // gives a stderr line of its own.
        const QString path =
            countingLsof(QStringLiteral("warning-lsof"), QStringLiteral("echo \"lsof: WARNING: run $(wc -l < '%1.runs')\" >&2"));
        // The first scan fills the model before the spies exist, so filling it is not counted.
        auto gated = makeScanner(path, true);
        QVERIFY(scan(*gated));
        PortListModel *model = gated->portsModel();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        // A row's project and owner come in from lookups of their own, whenever those end: not the scan's doing.
        const auto fromScans = [&] {
            // These two role sets come from lookups that end on their own schedule; `dataChanged`
            // signals carrying exactly one of them are subtracted. Argument 2 of `dataChanged` is
            // its role list.
            const QList<int> details{PortListModel::ProjectNameRole, PortListModel::CommandLineRole,
                                     PortListModel::DetailsReadRole};
            const QList<int> owner{PortListModel::OwnerKindRole, PortListModel::OwnerNameRole,
                                   PortListModel::OwnerImageRole};
            const qsizetype later = std::count_if(changed.begin(), changed.end(), [&](const QList<QVariant> &emitted) {
                const QList<int> roles = emitted.at(2).value<QList<int>>();
                return roles == details || roles == owner;
            });
            // Every other `dataChanged`, plus each insert, remove and reset, counts as announced
            // by a scan.
            return changed.size() - later + inserted.size() + removed.size() + reset.size();
        };
        int reusedScans = 0;
        // Scans that did run lsof are skipped, since they may rightly change rows; three reused
        // scans must each leave the count unchanged.
        for (int attempt = 0; attempt < 100 && reusedScans < 3; ++attempt) {
            const int before = runs(path);
            const qsizetype announced = fromScans();
            QVERIFY(scan(*gated));
            if (runs(path) != before)
                continue;
            reusedScans += 1;
            QCOMPARE(fromScans(), announced);
        }
        QVERIFY2(reusedScans == 3, "no scan reused the listing");
        // One stderr line per real lsof run; a reused scan does not log the previous run's stderr
        // again.
        QCOMPARE(log.linesStartingWith(QStringLiteral("⚠️ lsof stderr:")).size(), runs(path));
    }

    // Without the gate (netlink refused, or switched off) every scan runs lsof and the list follows the
    // processes; a refusal is logged once.
    void runsLsofEveryScanWithoutTheGate_data()
    {
        // `refused`: the gate is asked for but its socket cannot be opened; otherwise the gate is
        // simply off.
        QTest::addColumn<bool>("refused");
        QTest::newRow("netlink refused") << true;
        QTest::newRow("switched off") << false;
    }

    void runsLsofEveryScanWithoutTheGate()
    {
        QFETCH(bool, refused);
        LogCapture log;
        const QString tool = countingLsof(QStringLiteral("ungated-lsof"));
        // Stands in for the sock-diag opener: it fails with EACCES the way a refused open reports
        // it.
        auto refuse = [] {
            errno = EACCES;
            return -1;
        };
        auto scanner = refused ? makeScanner(tool, true, refuse) : makeScanner(tool, false);
        // The listener's key is compared with `PortInfo::key()` to find its row.
        auto listener = std::make_unique<ListenerProcess>();
        const QString key = listener->key();
        const auto listed = [&] {
            return std::any_of(scanner->ports().begin(), scanner->ports().end(),
                               [&](const PortInfo &port) { return port.key() == key; });
        };
        for (int i = 0; i < 3; ++i) {
            QVERIFY(scan(*scanner));
            QVERIFY(listed());
        }
        // Ending the listener must drop its row on the very next scan, which only a fresh lsof run
        // can show.
        listener.reset();
        QVERIFY(scan(*scanner));
        QVERIFY(!listed());
        // Four scans, four runs: no scan reused a listing.
        QCOMPARE(runs(tool), 4);
        // Four scans, but the refusal is logged once in the refused row and never when the gate is
        // off.
        QCOMPARE(log.linesStartingWith(QStringLiteral("⚠️ Change gate off")).size(), refused ? 1 : 0);
        QCOMPARE(scanner->changeGateEnabled(), refused);
    }
};

// No GUI application is needed; the scanner and the model work without one.
QTEST_GUILESS_MAIN(TestChangeGate)
#include "tst_changegate.moc"
