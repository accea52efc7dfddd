// Who stands behind a listed port: the names of proxies and cgroups, and the lookups against an engine and a
// systemd manager of the test's own, with the processes' comm and cgroup files in a /proc of the test's own.
#include "scanner/PortOwners.h"

#include "FakeContainerEngine.h"
#include "FakeSystemdManager.h"
#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

using Kind = PortOwner::Kind;
using Bus = SystemdUnit::Bus;

Q_DECLARE_METATYPE(PortOwner::Kind)
Q_DECLARE_METATYPE(SystemdUnit::Bus)

namespace {

const QString webId = QStringLiteral("8dfafdbc3a40f3ae9c4a1e3d9c2f0b5e6a7d8c9b0a1f2e3d4c5b6a7f8e9d0c1b");
const QString dbId = QStringLiteral("4c1e0f7a9b2d3e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0e1f2a3b");
const QString dnsId = QStringLiteral("f00dcafe0123456789abcdef0123456789abcdef0123456789abcdef01234567");

// A row as the listing gives it: lsof cuts the command to nine characters.
PortInfo row(qint64 pid, qint64 port, const QString &command, const QString &exposed = {},
             const QString &ownerName = {})
{
    PortInfo info;
    info.pid = pid;
    info.port = port;
    info.command = command.left(9);
    info.exposedAddress = exposed;
    info.ownerName = ownerName;
    info.startTime = 100;
    return info;
}

// A service row put last in every update: its owner changes the table, so ownersChanged tells that the run
// is over, whatever the rows before it came to.
constexpr qint64 markerPid = 4199;
const PortInfo marker = row(markerPid, 1999, QStringLiteral("marker"));

} // namespace

class TestPortOwners : public QObject
{
    Q_OBJECT

    PrivateSessionBus m_systemBus;
    std::unique_ptr<QTemporaryDir> m_proc;
    std::unique_ptr<FakeContainerEngine> m_engine;
    std::unique_ptr<FakeSystemdManager> m_manager;
    int m_connections = 0;

    QDBusConnection connect()
    {
        return QDBusConnection::connectToBus(m_systemBus.address(), QStringLiteral("owners%1").arg(++m_connections));
    }

    void writeProc(qint64 pid, const QString &comm, const QString &cgroup)
    {
        QVERIFY(QDir(m_proc->path()).mkpath(QString::number(pid)));
        const auto write = [&](const QString &name, const QString &text) {
            QFile file(m_proc->filePath(QStringLiteral("%1/%2").arg(pid).arg(name)));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text.toUtf8());
        };
        if (!comm.isEmpty())
            write(QStringLiteral("comm"), comm + u'\n');
        if (!cgroup.isEmpty())
            write(QStringLiteral("cgroup"), cgroup);
    }

    // A system service, known to the manager by pid and by name.
    void addService(qint64 pid, const QString &comm, const QString &unit)
    {
        writeProc(pid, comm, QStringLiteral("0::/system.slice/%1\n").arg(unit));
        m_manager->addUnit(unit);
        m_manager->addPid(pid, unit);
    }

    std::unique_ptr<PortOwners> makeOwners(std::optional<ContainerEngineEnvironment> engine = std::nullopt)
    {
        PortOwnersSetup setup;
        setup.engine = engine ? *engine
                              : ContainerEngineEnvironment{m_engine->dockerHost(), QString(),
                                                           QStringLiteral("/nonexistent/docker.sock")};
        // No user manager: a lookup that went to the wrong bus finds nothing.
        setup.userBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                      QStringLiteral("nobus%1").arg(++m_connections));
        setup.systemBus = connect();
        setup.procRoot = m_proc->path();
        return std::make_unique<PortOwners>(setup);
    }

    // Updates and waits for the run to end: `rows` must change the table.
    static void settle(PortOwners &owners, const QList<PortInfo> &rows,
                       const QHash<PortIdentity, QString> &socketCgroups = {})
    {
        QSignalSpy changed(&owners, &PortOwners::ownersChanged);
        owners.update(rows, socketCgroups);
        QVERIFY(changed.count() > 0 || changed.wait(15000));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(!m_systemBus.address().isEmpty(), "dbus-daemon did not start"); }

    void init()
    {
        m_proc = std::make_unique<QTemporaryDir>();
        QVERIFY(m_proc->isValid());
        m_engine = std::make_unique<FakeContainerEngine>();
        QVERIFY(m_engine->isListening());
        m_manager = std::make_unique<FakeSystemdManager>();
        QVERIFY(m_manager->publish(connect()));
        addService(markerPid, QStringLiteral("marker"), QStringLiteral("marker.service"));
    }

    void cleanup()
    {
        m_manager.reset();
        m_engine.reset();
        m_proc.reset();
    }

    void containerProxy_data()
    {
        QTest::addColumn<QString>("comm");
        QTest::addColumn<bool>("proxy");
        QTest::newRow("docker-proxy") << "docker-proxy" << true;
        QTest::newRow("rootlesskit") << "rootlesskit" << true;
        QTest::newRow("rootlessport") << "rootlessport" << true;
        QTest::newRow("rootlessport's child") << "rootlessport-ch" << true;
        QTest::newRow("conmon") << "conmon" << true;
        QTest::newRow("slirp4netns") << "slirp4netns" << true;
        QTest::newRow("pasta") << "pasta" << true;
        QTest::newRow("pasta, a build of it") << "pasta.avx2" << true;
        QTest::newRow("a word that starts as pasta") << "pastamaker" << false;
        QTest::newRow("the engine itself") << "dockerd" << false;
        QTest::newRow("docker-proxy cut by lsof") << "docker-pr" << false;
        QTest::newRow("a longer lookalike") << "docker-proxy2" << false;
        QTest::newRow("another case") << "Docker-Proxy" << false;
        QTest::newRow("a server") << "nginx" << false;
        QTest::newRow("empty") << "" << false;
    }
    void containerProxy()
    {
        QFETCH(QString, comm);
        QFETCH(bool, proxy);
        QCOMPARE(isContainerProxy(comm), proxy);
    }

    void containerIdOfCgroup_data()
    {
        QTest::addColumn<QString>("cgroup");
        QTest::addColumn<QString>("id"); // null: none
        QTest::newRow("docker, systemd driver") << "/system.slice/docker-" + webId + ".scope" << webId;
        QTest::newRow("docker, cgroupfs driver") << "/docker/" + dbId << dbId;
        QTest::newRow("docker, cgroupfs, below the container") << "/docker/" + dbId + "/init" << dbId;
        QTest::newRow("podman") << "/machine.slice/libpod-" + dnsId + ".scope" << dnsId;
        QTest::newRow("podman's monitor") << "/machine.slice/libpod-conmon-" + dnsId + ".scope" << dnsId;
        QTest::newRow("rootless podman, its own sub-cgroup")
            << "/user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + dnsId + ".scope/container"
            << dnsId;
        QTest::newRow("the engine's service") << "/system.slice/docker.service" << QString();
        QTest::newRow("a plain service") << "/system.slice/nginx.service" << QString();
        QTest::newRow("a scope named like a container") << "/system.slice/docker-compose-web.scope" << QString();
        QTest::newRow("upper-case hex") << "/system.slice/docker-8DFAFDBC3A40.scope" << QString();
        QTest::newRow("a folder named docker, no id") << "/docker/buildkit" << QString();
        QTest::newRow("docker alone") << "/docker" << QString();
        QTest::newRow("an empty id") << "/system.slice/docker-.scope" << QString();
        QTest::newRow("docker- in a service's name") << "/system.slice/docker-" + webId + ".service" << QString();
        QTest::newRow("root") << "/" << QString();
    }
    void containerIdOfCgroup()
    {
        QFETCH(QString, cgroup);
        QFETCH(QString, id);
        const std::optional<QString> found = ::containerIdOfCgroup(cgroup);
        QCOMPARE(found.has_value(), !id.isNull());
        if (found)
            QCOMPARE(*found, id);
    }

    void unitOfCgroup_data()
    {
        QTest::addColumn<QString>("cgroup");
        QTest::addColumn<uint>("ownUid");
        QTest::addColumn<QString>("unit"); // empty: none
        QTest::addColumn<Bus>("bus");
        const QString user = QStringLiteral("/user.slice/user-1000.slice/user@1000.service");
        QTest::newRow("system service") << "/system.slice/nginx.service" << 1000u << "nginx.service" << Bus::System;
        QTest::newRow("system service, a template in its slice")
            << "/system.slice/system-getty.slice/getty@tty1.service" << 1000u << "getty@tty1.service" << Bus::System;
        QTest::newRow("system service, seen by root") << "/system.slice/nginx.service" << 0u << "nginx.service"
                                                      << Bus::System;
        QTest::newRow("the user's own service") << user + "/app.slice/syncthing.service" << 1000u
                                                << "syncthing.service" << Bus::User;
        QTest::newRow("another user's service") << user + "/app.slice/syncthing.service" << 1001u << ""
                                                << Bus::System;
        QTest::newRow("a scope") << "/user.slice/user-1000.slice/session-2.scope" << 1000u << "" << Bus::System;
        QTest::newRow("an app's scope below the user's manager")
            << user + "/app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope" << 1000u << "" << Bus::User;
        QTest::newRow("the user's manager") << user + "/init.scope" << 1000u << "" << Bus::User;
        QTest::newRow("the user's manager, no init.scope") << user << 1000u << "" << Bus::User;
        QTest::newRow("the user's manager, seen by root") << user + "/init.scope" << 0u << "" << Bus::System;
        QTest::newRow("a socket unit") << "/system.slice/cups.socket" << 1000u << "cups.socket" << Bus::System;
        QTest::newRow("a delegated sub-cgroup below a service")
            << "/system.slice/postgresql@15-main.service/supervisor/worker" << 1000u
            << "postgresql@15-main.service" << Bus::System;
        QTest::newRow("the user's service, its own sub-cgroup")
            << user + "/app.slice/podman.service/payload" << 1000u << "podman.service" << Bus::User;
        QTest::newRow("a slice") << "/system.slice" << 1000u << "" << Bus::System;
        QTest::newRow("init") << "/init.scope" << 1000u << "" << Bus::System;
        QTest::newRow("root") << "/" << 1000u << "" << Bus::System;
        QTest::newRow("empty") << "" << 1000u << "" << Bus::System;
    }
    void unitOfCgroup()
    {
        QFETCH(QString, cgroup);
        QFETCH(uint, ownUid);
        QFETCH(QString, unit);
        QFETCH(Bus, bus);
        const std::optional<CgroupUnit> found = ::unitOfCgroup(cgroup, ownUid);
        QCOMPARE(found.has_value(), !unit.isEmpty());
        if (found) {
            QCOMPARE(found->name, unit);
            QCOMPARE(found->bus, bus);
        }
    }

    void boundHost_data()
    {
        QTest::addColumn<QString>("exposed");
        QTest::addColumn<QString>("host");
        QTest::newRow("loopback only: not exposed") << "" << "127.0.0.1";
        QTest::newRow("every address") << "*:8080" << "*";
        QTest::newRow("IPv4 wildcard") << "0.0.0.0:8080" << "0.0.0.0";
        QTest::newRow("one IPv4 address") << "192.168.1.20:3000" << "192.168.1.20";
        QTest::newRow("IPv6 wildcard") << "[::]:8080" << "::";
        QTest::newRow("one IPv6 address") << "[fd00::5]:443" << "fd00::5";
    }
    void boundHost()
    {
        QFETCH(QString, exposed);
        QFETCH(QString, host);
        QCOMPARE(::boundHost(row(4000, 8080, QStringLiteral("x"), exposed)), host);
    }

    // Each kind of row against the engine's recorded listing and the manager. Another user's rows come with
    // their socket's cgroup, as the kernel gives it; their pid is 0 where /proc hides it.
    void ownerOfARow_data()
    {
        QTest::addColumn<PortInfo>("port");
        QTest::addColumn<QString>("comm");          // in the test's /proc; empty: none
        QTest::addColumn<QString>("cgroup");        // the cgroup file in the test's /proc; empty: none
        QTest::addColumn<QString>("socketCgroup");  // null: none given
        QTest::addColumn<QString>("unitOfPid");     // the unit the manager names for the pid; empty: none
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("id");
        const QString dockerService = QStringLiteral("0::/system.slice/docker.service\n");
        const QString proxy = QStringLiteral("docker-proxy");

        // The proxy runs in the engine's service: the container, not docker.service, is what stands behind it.
        QTest::newRow("proxy, published on every address")
            << row(4101, 8080, proxy, QStringLiteral("*:8080")) << proxy << dockerService << QString()
            << "docker.service" << Kind::Container << "web-frontend" << "nginx:1.25-alpine" << webId;
        QTest::newRow("proxy, published on loopback") << row(4102, 15432, proxy) << proxy << dockerService
                                                      << QString() << "docker.service" << Kind::Container
                                                      << "shop-db" << "postgres:16" << dbId;
        QTest::newRow("proxy, a port published on another address")
            << row(4103, 15432, proxy, QStringLiteral("192.168.1.20:15432")) << proxy << dockerService << QString()
            << "" << Kind::Container << "" << "" << "";
        QTest::newRow("proxy, a UDP publication's port") << row(4104, 5353, proxy) << proxy << dockerService
                                                         << QString() << "" << Kind::Container << "" << "" << "";
        QTest::newRow("in a container's cgroup, systemd driver")
            << row(4105, 8181, QStringLiteral("coredns")) << "coredns"
            << "0::/system.slice/docker-" + dnsId + ".scope\n" << QString() << "" << Kind::Container
            << "dns-cache" << "coredns/coredns:1.11.1" << dnsId;
        QTest::newRow("in a container's cgroup, cgroupfs driver")
            << row(4106, 5432, QStringLiteral("postgres")) << "postgres" << "0::/docker/" + dbId + "\n" << QString()
            << "" << Kind::Container << "shop-db" << "postgres:16" << dbId;
        QTest::newRow("a proxy named by lsof only") << row(4107, 8080, proxy, QStringLiteral("*:8080")) << ""
                                                    << "" << QString() << "" << Kind::Process << "" << "" << "";
        QTest::newRow("a service") << row(4108, 3000, QStringLiteral("api")) << "api"
                                   << "0::/system.slice/api.service\n" << QString() << "api.service"
                                   << Kind::Service << "api.service" << "" << "";
        QTest::newRow("a service the manager does not know")
            << row(4109, 3001, QStringLiteral("api")) << "api" << "0::/system.slice/gone.service\n" << QString()
            << "" << Kind::Process << "" << "" << "";
        QTest::newRow("a scope stays a process")
            << row(4110, 8000, QStringLiteral("python3")) << "python3"
            << "0::/user.slice/user-1000.slice/session-2.scope\n" << QString() << "session-2.scope" << Kind::Process
            << "" << "" << "";
        QTest::newRow("no cgroup file") << row(4111, 8001, QStringLiteral("node")) << "node" << "" << QString() << ""
                                        << Kind::Process << "" << "" << "";
        QTest::newRow("another user's, pid hidden, a service")
            << row(0, 5433, QString(), QString(), QStringLiteral("postgres")) << "" << "" << "/system.slice/postgresql.service"
            << "" << Kind::Service << "postgresql.service" << "" << "";
        QTest::newRow("another user's, pid shown, a socket unit")
            << row(4112, 631, QStringLiteral("cupsd"), QString(), QStringLiteral("root")) << "cupsd" << ""
            << "/system.slice/cups.socket" << "" << Kind::Socket << "cups.socket" << "" << "";
        // systemd listens for a socket unit whose service is not running; /proc hides pid 1's descriptors.
        QTest::newRow("another user's, pid hidden, held by the system manager")
            << row(0, 2222, QString(), QString(), QStringLiteral("root")) << "" << "" << "/init.scope" << ""
            << Kind::Socket << "rsync.socket" << "" << "";
        QTest::newRow("another user's, pid hidden, in a container")
            << row(0, 8443, QString(), QString(), QStringLiteral("root")) << "" << ""
            << "/system.slice/docker-" + webId + ".scope" << "" << Kind::Container << "web-frontend"
            << "nginx:1.25-alpine" << webId;
        QTest::newRow("another user's, pid hidden, under their own manager")
            << row(0, 9000, QString(), QString(), QStringLiteral("alice")) << "" << ""
            << QStringLiteral("/user.slice/user-%1.slice/user@%1.service/app.slice/api.service").arg(getuid() + 1)
            << "" << Kind::Process << "" << "" << "";
    }
    void ownerOfARow()
    {
        QFETCH(PortInfo, port);
        QFETCH(QString, comm);
        QFETCH(QString, cgroup);
        QFETCH(QString, socketCgroup);
        QFETCH(QString, unitOfPid);
        QFETCH(Kind, kind);
        QFETCH(QString, name);
        QFETCH(QString, image);
        QFETCH(QString, id);
        if (port.pid > 0)
            writeProc(port.pid, comm, cgroup);
        if (!unitOfPid.isEmpty()) {
            m_manager->addUnit(unitOfPid);
            m_manager->addPid(port.pid, unitOfPid);
        }
        // Known by name only: reached through the socket's cgroup, never by the pid.
        for (const QString &unit : {QStringLiteral("postgresql.service"), QStringLiteral("cups.socket")})
            m_manager->addUnit(unit);
        m_manager->addSocketUnit(QStringLiteral("rsync.socket"),
                                 {{QStringLiteral("Stream"), QStringLiteral("[::]:2222")}});
        QHash<PortIdentity, QString> socketCgroups;
        if (!socketCgroup.isNull())
            socketCgroups.insert(port.identity(), socketCgroup);

        const std::unique_ptr<PortOwners> owners = makeOwners();
        settle(*owners, {port, marker}, socketCgroups);
        const PortOwner owner = owners->ownerOf(port);
        QCOMPARE(owner.kind, kind);
        QCOMPARE(owner.name, name);
        QCOMPARE(owner.image, image);
        QCOMPARE(owner.containerId, id);
        QCOMPARE(owner.unit.has_value(), kind == Kind::Service || kind == Kind::Socket);
        if (owner.unit) {
            QCOMPARE(owner.unit->name, name);
            QCOMPARE(owner.unit->bus, Bus::System);
            QCOMPARE(owner.unit->activeState, QStringLiteral("active"));
        }
        // A process's row is left out of the table.
        QCOMPARE(owners->table().contains(port.identity()), kind != Kind::Process);
        // Another user's rows are asked for by name, never by their pid.
        if (!port.ownerName.isEmpty())
            QVERIFY(!m_manager->askedPids.contains(port.pid));
        // The listing is asked only for a proxy or a container's cgroup.
        const bool container = kind == Kind::Container;
        QCOMPARE(m_engine->requests.size(), container ? 1 : 0);
    }

    // An engine that cannot be reached or does not answer: the port is still a container's, with no name, so it
    // is stopped through its proxy.
    void unnamedWithoutTheEngine_data()
    {
        QTest::addColumn<bool>("socket");
        QTest::addColumn<int>("status");
        QTest::newRow("no engine socket") << false << 200;
        QTest::newRow("the engine fails") << true << 500;
        QTest::newRow("the engine answers no list") << true << 404;
    }
    void unnamedWithoutTheEngine()
    {
        QFETCH(bool, socket);
        QFETCH(int, status);
        m_engine->listingStatus = status;
        writeProc(4101, QStringLiteral("docker-proxy"), QStringLiteral("0::/system.slice/docker.service\n"));
        writeProc(4105, QStringLiteral("coredns"), "0::/system.slice/docker-" + dnsId + ".scope\n");
        const QList<PortInfo> rows{row(4101, 8080, QStringLiteral("docker-proxy"), QStringLiteral("*:8080")),
                                   row(4105, 8181, QStringLiteral("coredns")), marker};
        std::optional<ContainerEngineEnvironment> environment;
        if (!socket)
            environment = ContainerEngineEnvironment{QStringLiteral("unix:///nonexistent/engine.sock"), QString(),
                                                     QStringLiteral("/nonexistent/docker.sock")};
        const std::unique_ptr<PortOwners> owners = makeOwners(environment);
        settle(*owners, rows);
        for (const PortInfo &port : rows.first(2)) {
            const PortOwner owner = owners->ownerOf(port);
            QCOMPARE(owner.kind, Kind::Container);
            QVERIFY(owner.name.isEmpty());
            QVERIFY(owner.containerId.isEmpty());
            QVERIFY(!owner.unit);
        }
        QCOMPARE(m_engine->requests.size(), socket ? 1 : 0);

        // Asked again on the next update, since the engine may have been starting: once it answers, named.
        if (socket) {
            m_engine->listingStatus = 200;
            settle(*owners, rows);
            QCOMPARE(owners->ownerOf(rows.first()).name, QStringLiteral("web-frontend"));
        }
    }

    // An owner is looked up once per process: a later update asks again only for a new row or a process that
    // changed, and forgets the rows no longer listed.
    void askedOncePerProcess()
    {
        writeProc(4101, QStringLiteral("docker-proxy"), QStringLiteral("0::/system.slice/docker.service\n"));
        addService(4108, QStringLiteral("api"), QStringLiteral("api.service"));
        addService(4120, QStringLiteral("worker"), QStringLiteral("worker.service"));
        PortInfo proxy = row(4101, 8080, QStringLiteral("docker-proxy"), QStringLiteral("*:8080"));
        PortInfo service = row(4108, 3000, QStringLiteral("api"));
        const std::unique_ptr<PortOwners> owners = makeOwners();
        settle(*owners, {proxy, service, marker});
        QCOMPARE(m_engine->requests.size(), 1);
        QCOMPARE(m_manager->askedPids.count(4108), 1);
        QCOMPARE(owners->ownerOf(proxy).name, QStringLiteral("web-frontend"));

        // A new row alone is asked for.
        const PortInfo added = row(4120, 3100, QStringLiteral("worker"));
        settle(*owners, {proxy, service, added, marker});
        QCOMPARE(owners->ownerOf(added).name, QStringLiteral("worker.service"));
        QCOMPARE(m_engine->requests.size(), 1);
        QCOMPARE(m_manager->askedPids.count(4108), 1);
        QCOMPARE(m_manager->askedPids.count(markerPid), 1);

        // Another process under the same pid and port: asked again.
        proxy.startTime = 200;
        service.startTime = 200;
        owners->update({proxy, service, added, marker});
        QTRY_COMPARE(m_manager->askedPids.count(4108), 2);
        QTRY_COMPARE(m_engine->requests.size(), 2);
        QCOMPARE(m_manager->askedPids.count(4120), 1);

        // A row gone from the list is gone from the table.
        settle(*owners, {service, marker});
        QCOMPARE(owners->ownerOf(proxy).kind, Kind::Process);
        QVERIFY(!owners->table().contains(added.identity()));
        QCOMPARE(owners->ownerOf(service).kind, Kind::Service);
        QCOMPARE(m_manager->askedPids.count(4108), 2);
    }

    // Switched off, nothing is asked and every port is its process's.
    void offAsksNothing()
    {
        writeProc(4101, QStringLiteral("docker-proxy"), QStringLiteral("0::/system.slice/docker.service\n"));
        PortOwnersSetup setup;
        setup.enabled = false;
        setup.engine = ContainerEngineEnvironment{m_engine->dockerHost(), QString(), QStringLiteral("/nonexistent")};
        setup.userBus = connect();
        setup.systemBus = connect();
        setup.procRoot = m_proc->path();
        PortOwners owners(setup);
        QSignalSpy changed(&owners, &PortOwners::ownersChanged);
        owners.update({row(4101, 8080, QStringLiteral("docker-proxy")), marker});
        QTest::qWait(200);
        QCOMPARE(changed.count(), 0);
        QVERIFY(owners.table().isEmpty());
        QVERIFY(m_engine->requests.isEmpty());
        QVERIFY(m_manager->askedPids.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPortOwners)
#include "tst_portowners.moc"
