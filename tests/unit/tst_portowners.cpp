// Who stands behind a listed port: the names of proxies and cgroups, and the lookups against an engine and a
// systemd manager of the test's own, with the processes' comm and cgroup files in a /proc of the test's own.
#include "scanner/PortOwners.h"

#include "FakeContainerEngine.h"
#include "FakeProc.h"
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
             const QString &user = {})
{
    PortInfo info;
    info.pid = pid;
    info.port = port;
    info.command = command.left(9);
    info.exposedAddress = exposed;
    info.user = user;
    info.fromSocketTable = !user.isEmpty();
    info.startTime = 100;
    return info;
}

// A listener the listing could not show, as the kernel's socket table gives it: no pid, its socket and address.
PortInfo hiddenRow(qint64 port, const QString &host, quint64 inode, const QString &user = QStringLiteral("root"))
{
    PortInfo info = row(0, port, QString(), QString(), user);
    info.boundHost = host;
    info.socketInode = inode;
    info.startTime.reset();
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
        QVERIFY(writeFakeProcess(m_proc->path(), pid, comm, cgroup));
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
                                                           QStringLiteral("/nonexistent/docker.sock"),
                                   QStringLiteral("/nonexistent/podman.sock")};
        // No user manager: a lookup that went to the wrong bus finds nothing.
        setup.userBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                      QStringLiteral("nobus%1").arg(++m_connections));
        setup.systemBus = connect();
        setup.procRoot = m_proc->path();
        return std::make_unique<PortOwners>(setup);
    }

    // The owner of one row (with its socket's cgroup, when not null) from owners of its own.
    PortOwner ownerAlone(const PortInfo &port, const QString &socketCgroup)
    {
        QHash<PortIdentity, QString> socketCgroups;
        if (!socketCgroup.isNull())
            socketCgroups.insert(port.identity(), socketCgroup);
        const std::unique_ptr<PortOwners> owners = makeOwners();
        settle(*owners, {port, marker}, socketCgroups);
        return owners->ownerOf(port);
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

    // The listing's line tells the family that lsof's "*" leaves out, and loopback over IPv6 from IPv4's.
    void boundHostOfALine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv6 loopback") << "node 4000 ada 23u IPv6 81234 0t0 TCP [::1]:3000 (LISTEN)" << "::1";
        QTest::newRow("IPv4 loopback") << "node 4000 ada 23u IPv4 81235 0t0 TCP 127.0.0.1:3000 (LISTEN)"
                                       << "127.0.0.1";
        QTest::newRow("every IPv6 address") << "docker-pr 4000 root 4u IPv6 81236 0t0 TCP *:8080 (LISTEN)" << "::";
        QTest::newRow("every IPv4 address") << "docker-pr 4000 root 4u IPv4 81237 0t0 TCP *:8080 (LISTEN)"
                                            << "0.0.0.0";
    }
    void boundHostOfALine()
    {
        QFETCH(QString, line);
        QFETCH(QString, host);
        PortInfo port = row(4000, 3000, QStringLiteral("node"));
        port.rawLine = line;
        QCOMPARE(::boundHost(port), host);
    }

    void conmonArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("id"); // empty: none
        QTest::newRow("-c") << QStringList{"/usr/bin/conmon", "--api-version", "1", "-c", dnsId, "-u", dnsId} << dnsId;
        QTest::newRow("--cid=") << QStringList{"conmon", "--cid=" + dbId} << dbId;
        QTest::newRow("a short id") << QStringList{"conmon", "-c", "f00dcafe"} << "";
        QTest::newRow("no id") << QStringList{"conmon", "-c"} << "";
        QTest::newRow("the program's own name") << QStringList{"-c", dnsId} << "";
    }
    void conmonArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, id);
        QCOMPARE(containerIdOfConmon(arguments).value_or(QString()), id);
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
        if (!port.user.isEmpty())
            QVERIFY(!m_manager->askedPids.contains(port.pid));
        // The listing is asked for a proxy, a container's cgroup, or a holder /proc hides.
        const bool container = kind == Kind::Container;
        QCOMPARE(m_engine->requests.size(), container || port.pid <= 0 ? 1 : 0);
    }

    // Holders that look like what they are not. Each comes out as what really stands behind its port: never the
    // engine's own service for a container's port, never the host's unit a container's delegated path names, and
    // never our container by another user's hand (a made-up cgroup, a process name, the other address family).
    void hostileHolders_data()
    {
        QTest::addColumn<PortInfo>("port");
        QTest::addColumn<QString>("socketCgroup"); // null: the process's own
        QTest::addColumn<QString>("comm");         // written to the test's /proc for a shown pid
        QTest::addColumn<QStringList>("cmdline");
        QTest::addColumn<uint>("procOwner");       // who owns the process; 0 stands for us
        QTest::addColumn<int>("listingStatus");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("name");
        const QString docker = QStringLiteral("/system.slice/docker.service");
        const uint other = getuid() + 1;
        const QString othersTree = QStringLiteral("/user.slice/user-%1.slice/user@%1.service/user.slice/").arg(other);
        const QString mallory = QStringLiteral("mallory");

        QTest::newRow("root's proxy in docker.service, the engine answers")
            << hiddenRow(15432, "127.0.0.1", 901) << docker << "" << QStringList() << 0u << 200 << Kind::Container
            << "shop-db";
        QTest::newRow("root's IPv6 proxy in docker.service") << hiddenRow(8080, "::", 902) << docker << ""
                                                             << QStringList() << 0u << 200 << Kind::Container
                                                             << "web-frontend";
        QTest::newRow("root's proxy in docker.service, the engine unreachable")
            << hiddenRow(15432, "127.0.0.1", 903) << docker << "" << QStringList() << 0u << 500 << Kind::Container
            << "";
        QTest::newRow("root's proxy in docker.service, a port no container publishes")
            << hiddenRow(7777, "0.0.0.0", 904) << docker << "" << QStringList() << 0u << 200 << Kind::Container << "";
        QTest::newRow("a unit named in a container's delegated subtree")
            << hiddenRow(2200, "0.0.0.0", 905) << "/machine.slice/machine-box.scope/payload/system.slice/sshd.service"
            << "" << QStringList() << 0u << 200 << Kind::Process << "";
        QTest::newRow("another user's libpod scope, a one-letter id")
            << hiddenRow(9999, "127.0.0.1", 906, mallory) << othersTree + "libpod-e.scope" << "" << QStringList()
            << 0u << 200 << Kind::Process << "";
        QTest::newRow("another user's libpod scope, a whole id of ours")
            << hiddenRow(8181, "127.0.0.1", 907, mallory) << othersTree + "libpod-" + dnsId + ".scope" << ""
            << QStringList() << 0u << 200 << Kind::Process << "";
        QTest::newRow("another user's listener on IPv6 loopback, our container on IPv4's")
            << hiddenRow(15432, "::1", 908, mallory)
            << QStringLiteral("/user.slice/user-%1.slice/session-4.scope").arg(other) << "" << QStringList() << 0u
            << 200 << Kind::Process << "";
        QTest::newRow("another user's process named docker-proxy, seen by root")
            << row(4301, 8080, QStringLiteral("docker-proxy"), QStringLiteral("*:8080")) << QString()
            << "docker-proxy" << QStringList() << 65534u << 200 << Kind::Process << "";
        QTest::newRow("conmon of a container the engine lists, on a port it does not")
            << row(4302, 6380, QStringLiteral("conmon")) << QString() << "conmon"
            << QStringList{"/usr/bin/conmon", "--api-version", "1", "-c", dnsId, "-u", dnsId} << 0u << 200
            << Kind::Container << "dns-cache";
        QTest::newRow("conmon of a container the engine does not list")
            << row(4303, 6381, QStringLiteral("conmon")) << QString() << "conmon"
            << QStringList{"/usr/bin/conmon", "-c", QString(64, u'e')} << 0u << 200 << Kind::Container << "";
    }
    void hostileHolders()
    {
        QFETCH(PortInfo, port);
        QFETCH(QString, socketCgroup);
        QFETCH(QString, comm);
        QFETCH(QStringList, cmdline);
        QFETCH(uint, procOwner);
        QFETCH(int, listingStatus);
        QFETCH(Kind, kind);
        QFETCH(QString, name);
        if (port.pid > 0) {
            writeProc(port.pid, comm, QStringLiteral("0::/system.slice/docker.service\n"));
            QFile arguments(m_proc->filePath(QStringLiteral("%1/cmdline").arg(port.pid)));
            QVERIFY(arguments.open(QIODevice::WriteOnly));
            arguments.write(cmdline.join(QChar(0)).toUtf8() + '\0');
            arguments.close();
            if (procOwner != 0) {
                if (geteuid() != 0)
                    QSKIP("making another user's process needs root");
                QVERIFY(::chown(QFile::encodeName(m_proc->filePath(QString::number(port.pid))).constData(),
                                procOwner, procOwner) == 0);
            }
        }
        m_engine->listingStatus = listingStatus;
        m_manager->addUnit(QStringLiteral("docker.service"));
        m_manager->addUnit(QStringLiteral("sshd.service"));
        m_manager->addUnit(QStringLiteral("machine-box.scope"));
        m_manager->setControlGroup(QStringLiteral("machine-box.scope"), QStringLiteral("/machine.slice/machine-box.scope"));
        const PortOwner owner = ownerAlone(port, socketCgroup);
        QCOMPARE(owner.kind, kind);
        QCOMPARE(owner.name, name);
        QVERIFY(!owner.unit);
        if (!name.isEmpty())
            QCOMPARE(owner.engine, m_engine->socketPath());
        // The manager is asked which unit owns the socket's cgroup; the name read from the path is never taken.
        if (kind == Kind::Process && socketCgroup.contains(QStringLiteral(".service"))
            && !socketCgroup.contains(QStringLiteral("user@")))
            QVERIFY(m_manager->askedControlGroups.contains(socketCgroup));
    }

    // A hidden row is known by its socket: another user taking the port between two scans is looked up afresh
    // and does not inherit the unit of the listener before.
    void portTakenOverBetweenScans()
    {
        m_manager->addUnit(QStringLiteral("postgresql.service"));
        const PortInfo before = hiddenRow(5433, "127.0.0.1", 911, QStringLiteral("postgres"));
        const std::unique_ptr<PortOwners> owners = makeOwners();
        settle(*owners, {before, marker}, {{before.identity(), QStringLiteral("/system.slice/postgresql.service")}});
        QCOMPARE(owners->ownerOf(before).name, QStringLiteral("postgresql.service"));

        const PortInfo after = hiddenRow(5433, "127.0.0.1", 912, QStringLiteral("mallory"));
        owners->update({after, marker},
                       {{after.identity(), QStringLiteral("/user.slice/user-%1.slice/session-9.scope").arg(getuid() + 1)}});
        QTRY_VERIFY(!owners->isBusy());
        QCOMPARE(owners->ownerOf(after).kind, Kind::Process);
        QVERIFY(!owners->table().contains(before.identity()));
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
                                                     QStringLiteral("/nonexistent/docker.sock"),
                                   QStringLiteral("/nonexistent/podman.sock")};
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
        setup.engine = ContainerEngineEnvironment{m_engine->dockerHost(), QString(), QStringLiteral("/nonexistent"),
                                                  QStringLiteral("/nonexistent")};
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
