// The scanner against the real listing tool and real listening processes.
#include "scanner/PortScanner.h"
#include "stores/Preferences.h"

#include "ListenerProcess.h"
#include "RecordingNotifications.h"
#include "WiredScanner.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks PortScanner against the installed listing tool and real listeners on the real clock and
// default setup: the test case stops at once without a tool path, one test looks for a QTcpServer
// in this process by its pid-port key, and another runs ListenerProcess children to check opened
// reports against the baseline. hasKey tells whether the latest scan lists a given pid-port key.
bool hasKey(const PortScanner &scanner, const QString &key)
{
    return std::any_of(scanner.ports().begin(), scanner.ports().end(),
                       [&](const PortInfo &p) { return p.key() == key; });
}

} // namespace

class TestPortScannerLive : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    Preferences m_preferences{m_dir.filePath(QStringLiteral("preferences.json"))};
    RecordingNotifications m_notifications;

    static void scan(PortScanner &scanner)
    {
        QSignalSpy finished(&scanner, &PortScanner::scanFinished);
        scanner.startScan();
        QVERIFY(finished.wait(30000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A default-built scanner finds the tool on its own; without one every test here would
        // fail, so the case stops first.
        QVERIFY2(PortScanner().lsofPath(), "lsof is not installed");
    }

    void findsOwnListener()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        PortScanner scanner;
        scan(scanner);
        // The key pairs this process's pid with the port the server was given.
        const QString key = PortInfo::portKey(QCoreApplication::applicationPid(), server.serverPort());
        QVERIFY2(hasKey(scanner, key), qPrintable(key));
        const auto it = std::find_if(scanner.ports().begin(), scanner.ports().end(),
                                     [&](const PortInfo &p) { return p.key() == key; });
        QVERIFY(it->rawLine.contains("(LISTEN)"));
        QVERIFY(!it->command.isEmpty());
    }

    void reportsChangesAgainstTheBaseline()
    {
        // Listening before the first scan puts this port in the baseline, so it is never reported
        // as opened.
        auto baseline = std::make_unique<ListenerProcess>();
        WiredScanner scanner({}, m_notifications, m_preferences);
        scan(*scanner);
        QVERIFY(!scanner->isFirstScan());
        QVERIFY(hasKey(*scanner, baseline->key()));
        // Cleared so that only reports made after the baseline are counted.
        m_notifications.opened.clear();

        // Opened after the baseline: reported on the next scan and never again while it stays.
        auto opened = std::make_unique<ListenerProcess>();
        scan(*scanner);
        QCOMPARE(m_notifications.opened.count(opened->key()), 1);
        scan(*scanner);
        QCOMPARE(m_notifications.opened.count(opened->key()), 1);
        QVERIFY(!m_notifications.opened.contains(baseline->key()));

        // Closed: no report, gone from the baseline.
        const QString closedKey = baseline->key();
        // Ending the process closes its port, which must leave both the listing and the baseline.
        baseline.reset();
        scan(*scanner);
        QVERIFY(!hasKey(*scanner, closedKey));
        QVERIFY(std::none_of(scanner->previousPorts().begin(), scanner->previousPorts().end(),
                             [&](const PortInfo &p) { return p.key() == closedKey; }));
        QVERIFY(!m_notifications.opened.contains(closedKey));

        // The same port under a new process counts as opened.
        const quint16 port = opened->port();
        const QString oldKey = opened->key();
        opened.reset();
        // The old port number is passed to the new listener, so only the pid in the key differs.
        ListenerProcess restarted({QString::number(port)});
        QCOMPARE(restarted.port(), port);
        QVERIFY(restarted.key() != oldKey);
        scan(*scanner);
        QCOMPARE(m_notifications.opened.count(restarted.key()), 1);
    }
};

QTEST_GUILESS_MAIN(TestPortScannerLive)
#include "tst_portscanner_live.moc"
