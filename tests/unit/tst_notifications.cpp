// Desktop notifications over a private session bus, against a notification server of the test's own.
#include "app/NotificationResponder.h"
#include "platform/FreedesktopNotifications.h"
#include "scanner/PortOpener.h"
#include "scanner/PortScanner.h"
#include "stores/PortLabelManager.h"
#include "stores/Preferences.h"
#include "ui/ports/CopyNoticeBackend.h"
#include "ui/ports/KillConfirmationBackend.h"
#include "ui/ports/LabelEditorBackend.h"
#include "ui/ports/PortsBackend.h"

#include "ListenerProcess.h"
#include "LogCapture.h"
#include "PrivateSessionBus.h"
#include "RecordingNotifications.h"
#include "WiredScanner.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One Notify call as the test server received it. Only the returned id, the summary, the body and
// the action list are kept; the app name, icon, hints and timeout are dropped.
struct Shown
{
    // The id that Notify handed back. Tests pass it into ActionInvoked signals so the client can
    // match an answer to the notification it sent.
    uint id;
    QString summary;
    QString body;
    QStringList actions;
};

} // namespace

// Records what it is asked to show; the test makes it answer.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Every Notify call, in the order it arrived. init() empties it before each test function and
    // each data row, so indexes such as shown[1] count from the start of the current test.
    QList<Shown> shown;
    // What GetCapabilities reports. The default offers actions and a plain body. The markup test
    // swaps in "body-markup" for one row and restores the default afterwards, because this member
    // outlives every test function.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // Takes the eight Notify arguments of the freedesktop spec in their order: app name, replaces
    // id, icon, summary, body, actions, hints, timeout. It records only summary, body and actions.
    // The replaces id is ignored, so every call counts as a new notification with a new id.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        shown.append({m_nextId, summary, body, actions});
        // Post-increment: the caller gets the id just recorded, and the next call gets one more.
        // For example, the first call of the run returns 1 and the second returns 2.
        return m_nextId++;
    }
    // Accepted and ignored, so a client that closes a notification gets an empty reply instead of
    // an unknown-method error.
    void CloseNotification(uint) {}
    // Qt D-Bus sends the return value as the first output and the non-const reference parameters
    // as further outputs in their order. A caller therefore receives name, vendor, version and
    // spec version.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("kestrum tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("test server");
    }

private:
    // Never reset between tests, so ids keep rising over the whole run. Tests read ids from shown
    // instead of assuming their values.
    uint m_nextId = 1;
};

// Every test connects new, separately named connections to one private bus started for the run.
// Tests that need a server export m_server under the notifications name and path, then unregister
// both at the end so later tests find the name free.
class TestNotifications : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // A bus daemon of the test's own. Its address is empty if it failed to start, which
    // initTestCase checks before anything else uses it.
    PrivateSessionBus m_bus;
    QString m_address;
    // Built in initTestCase, once m_dir exists, and shared by every test. init() clears the user
    // name it holds between tests.
    std::unique_ptr<Preferences> m_preferences;
    NotificationServer m_server;

    // Sends ActionInvoked from the given connection. The bus daemon stamps that connection's
    // unique name as the sender, which lets a test make the same signal come from the server or
    // from some other client. A failing QVERIFY here returns only from this helper.
    static void emitAction(QDBusConnection connection, uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        // Argument order as the spec defines it: the notification id as uint32, then the action
        // key.
        signal << id << action;
        QVERIFY(connection.send(signal));
    }

    // A row for a listener named node with the given pid and port. makeRecordId gives each call a
    // new record id, so two rows built from the same numbers still differ in record id.
    static PortInfo port(qint64 pid, qint64 number)
    {
        return PortInfo{makeRecordId(), QStringLiteral("node"), pid, number, QString()};
    }

    WiredScanner makeScanner(NotificationCenter &center) { return WiredScanner({}, center, *m_preferences); }

    // Every connection needs a name not yet in use. connectToBus with a name that already exists
    // returns that earlier connection instead of a new one.
    QDBusConnection connection(const QString &name) { return QDBusConnection::connectToBus(m_address, name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!m_bus.address().isEmpty(), "dbus-daemon did not start");
        m_address = m_bus.address();
        // The preferences file lives in the temporary directory, so the run never touches a real
        // one.
        m_preferences = std::make_unique<Preferences>(m_dir.filePath("preferences.json"));
    }

    void init()
    {
        m_server.shown.clear();
        // Without this, the user name set in showsAndAnswers would carry into the titles of later
        // tests.
        m_preferences->remove(PreferenceKey::UserName);
    }

    // Connects to a socket path in the temporary directory where nothing listens, so the
    // connection itself fails. The center logs one permission error, reports Denied, and refuses a
    // later send with a warning.
    void noBusMeansNotAuthorised()
    {
        LogCapture log;
        FreedesktopNotifications center(QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + m_dir.filePath("nothing-here"), QStringLiteral("nobus")));
        auto scanner = makeScanner(center);
        // QTRY because the permission check runs asynchronously after the center and scanner are
        // built.
        QTRY_COMPARE(log.linesStartingWith("❌ Notification permission error: ").size(), 1);
        // QCoro::waitFor runs the event loop until the coroutine's task completes and then yields
        // its value.
        QCOMPARE(QCoro::waitFor(center.authorizationStatus()), int(NotificationCenter::Denied));
        scanner.notifier->sendPortOpenedNotification(port(4711, 3000));
        QTRY_VERIFY(log.lines().contains("⚠️ Notifications not authorized. Current status: 1"));
    }

    // The bus works, but nobody owns org.freedesktop.Notifications at this point. Permission comes
    // back false, and two sends in a row produce the warning only once.
    void noServerMeansNotAuthorised()
    {
        LogCapture log;
        FreedesktopNotifications center(connection("no-server"));
        auto scanner = makeScanner(center);
        QTRY_VERIFY(log.lines().contains("🔔 Notifications permission granted: false"));
        scanner.notifier->sendPortOpenedNotification(port(4711, 3000));
        QTRY_VERIFY(log.lines().contains("⚠️ Notifications not authorized. Current status: 1"));
        scanner.notifier->sendPortKilledNotification(port(4711, 3000));
        // No signal marks that the second send was dropped, so a fixed wait gives any second
        // warning time to appear before counting.
        QTest::qWait(100);
        QCOMPARE(log.linesStartingWith("⚠️ Notifications not authorized").size(), 1);
    }

    // The server is exported on its own connection, so the client's calls travel through the bus
    // daemon. PortsBackend is built in full so that a View answer can be checked by the row it
    // highlights.
    void showsAndAnswers()
    {
        QDBusConnection serverBus = connection("server");
        // ExportAllSlots exposes every public slot as a method of the interface named in
        // Q_CLASSINFO.
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                         QDBusConnection::ExportAllSlots));
        // The object is registered before the name, so a client that sees the name owned also
        // finds the object at its path.
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        LogCapture log;
        FreedesktopNotifications center(connection("client"));
        auto scanner = makeScanner(center);
        // The port list the panel would show, for "View" to highlight in.
        PortLabelManager labels(*m_preferences);
        WatchedPorts watchedPorts(*m_preferences);
        KillConfirmationBackend killConfirmation(*scanner.stopper, *scanner->portsModel());
        LabelEditorBackend labelEditor(labels);
        CopyNoticeBackend copyNotice;
        PortOpener opener;
        PortsBackend ports(
            {*scanner, opener, labels, watchedPorts, killConfirmation, labelEditor, copyNotice});
        // The callback hands View's pid and port to PortsBackend::highlightPort, whose result
        // highlightedRowKey reads later.
        NotificationResponder responder(center, *scanner->portsModel(), *scanner.stopper,
                                        [&ports](qint64 pid, qint64 port) { ports.highlightPort(pid, port); });
        // The permission and capability checks finish asynchronously, so the test waits for their
        // log lines.
        QTRY_VERIFY(log.lines().contains("🔔 Notifications permission granted: true"));
        QVERIFY(log.lines().contains("🔔 Notification server supports actions: true"));

        // Titles with and without a name; bodies; actions only on opened ports.
        scanner.notifier->sendPortOpenedNotification(port(4711, 3000));
        // Waiting for the first notice before setting the name makes sure its title was built
        // without one.
        QTRY_COMPARE(m_server.shown.size(), 1);
        m_preferences->setValue(PreferenceKey::UserName, QStringLiteral("Ada"));
        scanner.notifier->sendPortOpenedNotification(port(4711, 3000));
        scanner.notifier->sendPortKilledNotification(port(4711, 3000));
        // Three in all: opened without a name, opened with Ada, and killed with Ada.
        QTRY_COMPARE(m_server.shown.size(), 3);
        QCOMPARE(m_server.shown[0].summary, "Port Opened");
        QCOMPARE(m_server.shown[1].summary, "Port Opened, Ada");
        QCOMPARE(m_server.shown[1].body, "node (PID 4711) is listening on port 3000");
        QCOMPARE(m_server.shown[1].actions, (QStringList{"VIEW_ACTION", "View", "KILL_ACTION", "Kill"}));
        QCOMPARE(m_server.shown[2].summary, "Port Killed, Ada");
        QCOMPARE(m_server.shown[2].body, "node (PID 4711) on port 3000 has been terminated");
        QVERIFY(m_server.shown[2].actions.isEmpty());
        // Two sent lines, one for each opened notice; the kill notice logs its own line below.
        QTRY_COMPARE(log.count("✅ Notification sent for port 3000"), 2);
        QTRY_COMPARE(log.count("✅ Kill notification sent for port 3000"), 1);

        // Switched off: nothing is sent and nothing logged.
        scanner.notifier->setNotificationsEnabled(false);
        // The log is cleared after switching off, so only lines from the disabled sends would be
        // counted.
        log.clear();
        scanner.notifier->sendPortOpenedNotification(port(4711, 3000));
        scanner.notifier->sendPortKilledNotification(port(4711, 3000));
        // A negative check has no signal to wait on, so a fixed wait stands in for the async
        // delivery.
        QTest::qWait(200);
        QCOMPARE(m_server.shown.size(), 3);
        QVERIFY(log.lines().isEmpty());
        scanner.notifier->setNotificationsEnabled(true);

        // "View" from the server highlights; the same signal from anyone else, or for an id the app did not
        // send, does nothing.
        const uint viewId = m_server.shown[1].id;
        emitAction(connection("impostor"), viewId, QStringLiteral("VIEW_ACTION"));
        // Only three ids have been issued in this run by now, so 999 matches no notification.
        emitAction(serverBus, 999, QStringLiteral("VIEW_ACTION"));
        // The app did send this id, but it was the kill notice, which offers no View action.
        emitAction(serverBus, m_server.shown[2].id, QStringLiteral("VIEW_ACTION"));
        // In the spec, "default" is the key for a click on the notification itself; this
        // notification does not offer it.
        emitAction(serverBus, viewId, QStringLiteral("default"));
        QTest::qWait(300);
        QCOMPARE(ports.highlightedRowKey(), QString());
        emitAction(serverBus, viewId, QStringLiteral("VIEW_ACTION"));
        // Row keys are pid and port joined by a dash.
        QTRY_COMPARE(ports.highlightedRowKey(), "4711-3000");

        // "Kill" stops the process at once.
        ListenerProcess child;
        // A real child process listens here, so Kill has something it can actually end.
        scanner.notifier->sendPortOpenedNotification(port(child.pid(), child.port()));
        QTRY_COMPARE(m_server.shown.size(), 4);
        // Both spies are attached before the action is emitted, so neither signal can be missed.
        QSignalSpy killed(scanner.stopper.get(), &PortStopper::killFinished);
        QSignalSpy rescanned(scanner.get(), &PortScanner::scanFinished);
        emitAction(serverBus, m_server.shown[3].id, QStringLiteral("KILL_ACTION"));
        // The sanitizer build on a loaded machine needs more than the default five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!child.isRunning(), 15000);
        // The signal may already have fired while the QTRY above was waiting, so the test waits
        // only if it has not.
        QVERIFY(killed.count() == 1 || killed.wait(10000));
        QVERIFY(rescanned.count() == 1 || rescanned.wait(10000));
        QTRY_VERIFY(log.lines().contains(QStringLiteral("⚠️ Sent SIGTERM to PID %1").arg(child.pid())));

        // The name is given up before the object, so no client is left finding the name while the
        // object is already gone.
        serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    // Docker runs a proxy for each family of a published port: the user hears of the container once, by its name,
    // and of its stop as a container's; without the container, each proxy is told of as a process.
    void containerPortsAreToldOnce()
    {
        // A connection name of its own, since "server" from showsAndAnswers may still exist and
        // would be returned again.
        QDBusConnection serverBus = connection(QStringLiteral("server-containers"));
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        FreedesktopNotifications center(connection(QStringLiteral("client-containers")));
        PortScannerSetup setup;
        WiredScanner scanner(setup, center, *m_preferences);
        // Two proxy rows on the same port with different pids, one for each address family.
        PortInfo four = port(4801, 8080);
        four.command = QStringLiteral("docker-pr");
        PortInfo six = port(4802, 8080);
        six.command = QStringLiteral("docker-pr");
        PortOwner container;
        container.kind = PortOwner::Kind::Container;
        container.name = QStringLiteral("web-frontend");
        container.image = QStringLiteral("nginx:1.25-alpine");
        container.containerId = QStringLiteral("8dfafdbc3a40f3ae9c4a1e3d9c2f0b5e6a7d8c9b0a1f2e3d4c5b6a7f8e9d0c1b");
        // Both rows map to the same container, keyed by their identities.
        scanner.owners->setTable({{four.identity(), container}, {six.identity(), container}});

        scanner.notifier->sendPortsOpenedNotifications({four, six});
        scanner.notifier->sendPortKilledNotification(four);
        // Two notices are expected, not four: one opened notice and one stop notice for the
        // container, even though two rows were sent.
        QTRY_COMPARE(m_server.shown.size(), 2);
        // Waiting and checking again catches a duplicate that arrives late.
        QTest::qWait(200);
        QCOMPARE(m_server.shown.size(), 2);
        QCOMPARE(m_server.shown[0].body, "Container web-frontend (nginx:1.25-alpine) is listening on port 8080");
        QCOMPARE(m_server.shown[1].body, "Container web-frontend (nginx:1.25-alpine) on port 8080 has been stopped");

        // With an empty table, the same rows fall back to being processes, and each gets its own
        // notice.
        scanner.owners->setTable({});
        scanner.notifier->sendPortsOpenedNotifications({four, six});
        QTRY_COMPARE(m_server.shown.size(), 4);
        QCOMPARE(m_server.shown[2].body, "docker-pr (PID 4801) is listening on port 8080");

        serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        // The server object outlives the test, so its list is emptied here as well.
        m_server.shown.clear();
    }

    // A name with markup's special characters reaches a markup server as entities and any other as typed.
    void bodiesAreEscapedForMarkupServers_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        // The expected body for a server without markup: the command exactly as typed.
        const QString typed = QStringLiteral("a&b<i>x</i> (PID 4711) is listening on port 3000");
        // Ampersand and angle brackets become entities only when the server lists body-markup.
        QTest::newRow("body-markup") << QStringList{"actions", "body", "body-markup"}
                                     << QStringLiteral("a&amp;b&lt;i&gt;x&lt;/i&gt; (PID 4711) is listening on port 3000");
        QTest::newRow("plain") << QStringList{"actions", "body"} << typed;
    }
    void bodiesAreEscapedForMarkupServers()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        // Set before the client is made, so the client sees this row's capabilities.
        m_server.capabilities = capabilities;
        // The data tag in the name gives each row new connections instead of the previous row's.
        QDBusConnection serverBus = connection(QStringLiteral("server-") + QTest::currentDataTag());
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        FreedesktopNotifications center(connection(QStringLiteral("client-") + QTest::currentDataTag()));
        auto scanner = makeScanner(center);
        PortInfo named = port(4711, 3000);
        named.command = QStringLiteral("a&b<i>x</i>");
        scanner.notifier->sendPortOpenedNotification(named);
        QTRY_COMPARE(m_server.shown.size(), 1);
        QCOMPARE(m_server.shown[0].body, body);

        serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        // Restores the default so later tests see a server without markup.
        m_server.capabilities = QStringList{"actions", "body"};
    }
};

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
