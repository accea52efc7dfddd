// The container engine client against a real unix-socket HTTP server: discovery, listing, matching, stopping,
// and the engine answering late, too much, or not at all.
#include "platform/ContainerEngine.h"

#include "FakeContainerEngine.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Short limits so the slow and silent cases end in about 1.5 s. 256 × 1024 = 262144 is the size
// the oversized messages quote.
ContainerEngineLimits testLimits()
{
    ContainerEngineLimits limits;
    limits.connectTimeout = 1000ms;
    limits.deadline = 1500ms;
    limits.stopDeadline = 1500ms;
    limits.maxBodyBytes = 256 * 1024;
    return limits;
}

// Only the engine's own socket: nothing on this machine is found instead.
ContainerEngineEnvironment only(const QString &dockerHost)
{
    // Field order is DOCKER_HOST, runtime folder, system Docker socket, system Podman socket; the
    // runtime folder is empty, so no user sockets are looked for.
    return {dockerHost, QString(), QStringLiteral("/nonexistent/docker.sock"),
                                   QStringLiteral("/nonexistent/podman.sock")};
}

// An engine that only knows the fake's socket, reached through DOCKER_HOST.
ContainerEngine engineAt(const FakeContainerEngine &fake)
{
    return ContainerEngine(only(fake.dockerHost()), testLimits());
}

QString describe(const Container &container)
{
    QStringList parts{container.id.left(12), container.name, container.image};
    for (const PublishedPort &port : container.ports)
        parts.append(QStringLiteral("[%1]:%2->%3/%4")
                         .arg(port.hostIp)
                         .arg(port.publicPort)
                         .arg(port.privatePort)
                         .arg(port.type));
    return parts.join(u' ');
}

QStringList describe(const QList<Container> &containers)
{
    QStringList lines;
    for (const Container &container : containers)
        lines.append(describe(container));
    return lines;
}

// A socket file nobody listens on, as an engine that died leaves it.
bool makeStaleSocket(const QString &path)
{
    // `bind` creates the socket file; closing without `listen` leaves the file with nobody behind
    // it, so a connect to it is refused. `qstrncpy` cuts the path to the size of `sun_path`.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

} // namespace

// QTest columns and QFETCH need these types registered.
Q_DECLARE_METATYPE(FakeContainerEngine::Delivery)
Q_DECLARE_METATYPE(StopResult::Outcome)
Q_DECLARE_METATYPE(std::optional<int>)

class TestContainerEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every engine socket there is, in order, each once: rootful Docker, rootful Podman and the user's own may
    // all run at once.
    void findSockets_data()
    {
        // `$DIR` in the inputs is replaced by the temporary folder. `sockets` are listened on,
        // `files` are created as plain files, and `expected` is the paths in the order they must
        // come back.
        QTest::addColumn<QString>("dockerHost");
        QTest::addColumn<QString>("runtimeDir");
        QTest::addColumn<QStringList>("sockets");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("expected");
        const QString run = QStringLiteral("$DIR/run");
        // Also the expected order: DOCKER_HOST, system Docker, system Podman, runtime Docker,
        // runtime Podman.
        const QStringList all{"custom.sock", "system.sock", "podman.sock", "run/docker.sock", "run/podman/podman.sock"};
        QTest::newRow("all of them, DOCKER_HOST first") << "unix://$DIR/custom.sock" << run << all << QStringList() << all;
        // DOCKER_HOST naming the system socket yields it once, not twice.
        QTest::newRow("DOCKER_HOST is the system socket") << "unix://$DIR/system.sock" << run
                                                          << QStringList{"system.sock"} << QStringList()
                                                          << QStringList{"system.sock"};
        QTest::newRow("rootless Docker and Podman")
            << "" << run << QStringList{"run/docker.sock", "run/podman/podman.sock"} << QStringList()
            << QStringList{"run/docker.sock", "run/podman/podman.sock"};
        QTest::newRow("rootful Podman") << "" << run << QStringList{"podman.sock"} << QStringList()
                                        << QStringList{"podman.sock"};
        // A DOCKER_HOST whose socket file is missing is skipped, and the rest are still found.
        QTest::newRow("DOCKER_HOST socket gone")
            << "unix://$DIR/gone.sock" << run << QStringList{"run/podman/podman.sock"} << QStringList()
            << QStringList{"run/podman/podman.sock"};
        // A TCP or SSH DOCKER_HOST is not a socket path: only the other sockets count.
        QTest::newRow("DOCKER_HOST over TCP") << "tcp://127.0.0.1:2375" << run << QStringList{"system.sock"}
                                              << QStringList() << QStringList{"system.sock"};
        QTest::newRow("DOCKER_HOST over SSH") << "ssh://build@ci.example.org" << run << QStringList() << QStringList()
                                              << QStringList();
        // A relative unix path yields nothing, although a socket of that name lies in the folder.
        QTest::newRow("DOCKER_HOST relative path") << "unix://custom.sock" << run << QStringList{"custom.sock"}
                                                   << QStringList() << QStringList();
        // Plain files at every path: only real sockets count.
        QTest::newRow("plain files are no sockets") << "unix://$DIR/custom.sock" << run << QStringList() << all
                                                    << QStringList();
        // Without a runtime folder the runtime Docker socket is never looked for.
        QTest::newRow("no runtime folder") << "" << "" << QStringList{"run/docker.sock"} << QStringList()
                                           << QStringList();
        QTest::newRow("nothing") << "" << run << QStringList() << QStringList() << QStringList();
    }

    void findSockets()
    {
        QFETCH(QString, dockerHost);
        QFETCH(QString, runtimeDir);
        QFETCH(QStringList, sockets);
        QFETCH(QStringList, files);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("run/podman")));
        // The servers live until the end of the row, keeping their socket files present.
        std::vector<std::unique_ptr<QLocalServer>> servers;
        for (const QString &name : sockets) {
            servers.push_back(std::make_unique<QLocalServer>());
            QVERIFY2(servers.back()->listen(dir.filePath(name)), qPrintable(servers.back()->errorString()));
        }
        for (const QString &name : files) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        ContainerEngineEnvironment environment;
        environment.dockerHost = QString(dockerHost).replace(QLatin1String("$DIR"), dir.path());
        environment.runtimeDir = QString(runtimeDir).replace(QLatin1String("$DIR"), dir.path());
        // System paths point into the temporary folder, so sockets on this machine cannot change
        // the result.
        environment.systemSocket = dir.filePath(QStringLiteral("system.sock"));
        environment.systemPodmanSocket = dir.filePath(QStringLiteral("podman.sock"));
        QStringList paths;
        for (const QString &name : expected)
            paths.append(dir.filePath(name));
        // Compared as a list, so both order and duplicates matter.
        QCOMPARE(findEngineSockets(environment), paths);
    }

    // Engines side by side: what each lists, together, each container with the engine that stops it; one that
    // cannot be asked says why and hides none of the others.
    void enginesTogether()
    {
        // A runtime folder with the user's Podman, a fake Docker behind DOCKER_HOST, and a dead
        // socket as the system Docker.
        QTemporaryDir runtime;
        QVERIFY(QDir(runtime.path()).mkpath(QStringLiteral("podman")));
        FakeContainerEngine docker;
        FakeContainerEngine podman(runtime.filePath(QStringLiteral("podman/podman.sock")));
        podman.listingBody = FakeContainerEngine::podmanListing();
        QTemporaryDir stale;
        QVERIFY(makeStaleSocket(stale.filePath(QStringLiteral("docker.sock"))));
        // DOCKER_HOST, runtime folder and system socket in field order; the system Podman path is
        // set to a missing file next.
        ContainerEngineEnvironment environment{docker.dockerHost(), runtime.path(), stale.filePath(QStringLiteral("docker.sock"))};
        environment.systemPodmanSocket = QStringLiteral("/nonexistent/podman.sock");
        LogCapture log;
        const ContainerEngine engine(environment, testLimits());

        const std::optional<QList<Container>> containers = QCoro::waitFor(engine.listContainers());
        QVERIFY(containers);
        // Four Docker containers plus three Podman ones, as listParsed_data shows them: 7.
        QCOMPARE(containers->size(), 7);
        // Docker's come first and Podman's last, following the order the sockets were found.
        QCOMPARE(containers->first().engine, docker.socketPath());
        QCOMPARE(containers->last().engine, podman.socketPath());
        // The dead socket is reported once, with its reason and path, and the other two engines
        // are still listed.
        QCOMPARE(log.lines(), QStringList{"⚠️ Container engine unreachable: nothing answers on "
                                          + stale.filePath(QStringLiteral("docker.sock")) + " ("
                                          + stale.filePath(QStringLiteral("docker.sock")) + ")"});
        // The same failure again is not logged again.
        QVERIFY(QCoro::waitFor(engine.listContainers()));
        QCOMPARE(log.lines().size(), 1);

        // The stop goes to the engine that listed the container.
        const Container &redis = containers->at(4);
        QCOMPARE(redis.name, QStringLiteral("redis-cache"));
        QCOMPARE(QCoro::waitFor(engine.stopContainer(redis.id, redis.engine)).outcome, StopResult::Outcome::Stopped);
        // The stop reaches Podman with the default grace of 10 seconds.
        QCOMPARE(podman.requests.last().path, "/containers/" + redis.id.toLatin1() + "/stop?t=10");
        // Docker saw only the two listings and no stop.
        QCOMPARE(docker.requests.size(), 2);
    }

    // A socket the user may not open (rootful Docker's, outside the docker group) is passed over with its reason,
    // and the user's own Podman is still asked.
    void socketWeMayNotOpen()
    {
        // Changing the effective user and group ids needs root.
        if (::geteuid() != 0)
            QSKIP("acting as another user needs root");
        QTemporaryDir runtime;
        QVERIFY(QDir(runtime.path()).mkpath(QStringLiteral("podman")));
        // Mode 0755 lets the other user reach `podman` inside while still not owning the folder.
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                          | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                          | QFile::ExeOther));
        FakeContainerEngine docker(runtime.filePath(QStringLiteral("docker.sock")));
        FakeContainerEngine podman(runtime.filePath(QStringLiteral("podman/podman.sock")));
        podman.listingBody = FakeContainerEngine::podmanListing();
        // The Podman socket and its folder go to the id the block below switches to; the Docker
        // socket stays root's, so that user may not open it.
        QVERIFY(::chown(QFile::encodeName(podman.socketPath()).constData(), 65534, 65534) == 0);
        QVERIFY(::chown(QFile::encodeName(runtime.filePath(QStringLiteral("podman"))).constData(), 65534, 65534) == 0);
        ContainerEngineEnvironment environment{QString(), runtime.path(), docker.socketPath()};
        environment.systemPodmanSocket = QStringLiteral("/nonexistent/podman.sock");
        const ContainerEngine engine(environment, testLimits());
        LogCapture log;
        std::optional<QList<Container>> containers;
        {
            // The group is changed first: once the effective uid is no longer 0, it could not be
            // changed. The restore goes in reverse order for the same reason.
            QVERIFY(::setegid(65534) == 0 && ::seteuid(65534) == 0);
            containers = QCoro::waitFor(engine.listContainers());
            QVERIFY(::seteuid(0) == 0 && ::setegid(0) == 0);
        }
        QVERIFY(containers);
        // Only Podman's three; the Docker socket was refused before any request reached it.
        QCOMPARE(containers->size(), 3);
        QCOMPARE(docker.requests.size(), 0);
        QCOMPARE(log.lines(), QStringList{"⚠️ Container engine unreachable: permission denied (" + docker.socketPath() + ")"});
    }

    // A container asks for its own grace (docker run --stop-timeout): the stop passes it and waits it out.
    void stopGivesTheContainersGrace_data()
    {
        // No stop timeout gives 10 seconds; a set value, 0 included, is passed as it is.
        QTest::addColumn<std::optional<int>>("stopTimeout");
        QTest::addColumn<int>("grace");
        QTest::newRow("the engine's default") << std::optional<int>() << 10;
        QTest::newRow("a long grace") << std::optional<int>(25) << 25;
        QTest::newRow("none at all") << std::optional<int>(0) << 0;
    }
    void stopGivesTheContainersGrace()
    {
        QFETCH(std::optional<int>, stopTimeout);
        QFETCH(int, grace);
        FakeContainerEngine fake;
        fake.stopTimeout = stopTimeout;
        // No engine is given, so the stop goes to the one engine this environment has.
        const StopResult result = QCoro::waitFor(engineAt(fake).stopContainer(QStringLiteral("8dfafdbc3a40")));
        QCOMPARE(result.outcome, StopResult::Outcome::Stopped);
        // `stopGraces` records the grace of each stop request: exactly one stop, with the expected
        // value.
        QCOMPARE(fake.stopGraces, QList<int>{grace});
        // The container's details are asked for before the stop, so its own grace is known.
        QCOMPARE(fake.requests.first().path, "/containers/8dfafdbc3a40/json");
    }

    void listParsed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FakeContainerEngine::Delivery>("delivery");
        QTest::addColumn<QStringList>("expected");
        // `queue-worker` publishes nothing, so it has only id, name and image.
        const QStringList docker{
            "8dfafdbc3a40 web-frontend nginx:1.25-alpine [0.0.0.0]:8080->80/tcp [::]:8080->80/tcp",
            "4c1e0f7a9b2d shop-db postgres:16 [127.0.0.1]:15432->5432/tcp",
            "f00dcafe0123 dns-cache coredns/coredns:1.11.1 [0.0.0.0]:5353->53/udp [0.0.0.0]:9153->9153/tcp",
            "0a1b2c3d4e5f queue-worker sha256:77aa1bc2d3e4",
        };
        // Plain and chunked delivery must parse to the same list.
        QTest::newRow("Docker") << FakeContainerEngine::dockerListing() << FakeContainerEngine::Delivery::Plain
                                << docker;
        QTest::newRow("Docker, chunked") << FakeContainerEngine::dockerListing()
                                         << FakeContainerEngine::Delivery::Chunked << docker;
        // Podman's `redis-cache` has an empty host address, shown here as `[]`.
        QTest::newRow("Podman") << FakeContainerEngine::podmanListing() << FakeContainerEngine::Delivery::Chunked
                                << QStringList{
                                       "3e2d1c0b9a8f redis-cache docker.io/library/redis:7 []:6379->6379/tcp",
                                       "5b4a39281706 api localhost/api:dev [::1]:3000->3000/tcp",
                                       "6c5b4a392817 infra-pause localhost/podman-pause:4.3.1",
                                   };
        // An empty array is an empty list, not a failure.
        QTest::newRow("no containers") << QByteArray("[]\n") << FakeContainerEngine::Delivery::Plain
                                       << QStringList();
    }

    void listParsed()
    {
        QFETCH(QByteArray, body);
        QFETCH(FakeContainerEngine::Delivery, delivery);
        QFETCH(QStringList, expected);
        FakeContainerEngine fake;
        QVERIFY(fake.isListening());
        fake.listingBody = body;
        fake.delivery = delivery;
        LogCapture log;

        const std::optional<QList<Container>> containers = QCoro::waitFor(engineAt(fake).listContainers());
        QVERIFY(containers);
        QCOMPARE(describe(*containers), expected);
        QCOMPARE(fake.requests.size(), 1);
        QCOMPARE(fake.requests.first().method, "GET");
        QCOMPARE(fake.requests.first().path, "/containers/json");
        QCOMPARE(log.lines(), QStringList());
        // `describe` shows 12 characters, but the full id of 64 is kept.
        if (!containers->isEmpty())
            QCOMPARE(containers->first().id.size(), 64);
    }

    void unusableEntriesLeftOut()
    {
        // The entry without an id, the one with a path for an id, and the non-object are dropped.
        // Of `ok`'s ports, 70000 is out of range and `"80"` is a string, leaving only 81.
        const std::optional<QList<Container>> containers = ContainerEngine::parseContainers(R"([
            {"Names": ["/no-id"], "Image": "a"},
            {"Id": "../../images/create", "Names": ["/sneaky"], "Image": "b"},
            {"Id": "abc123", "Names": ["/ok"], "Image": "c",
             "Ports": [{"IP": "0.0.0.0", "PrivatePort": 1, "PublicPort": 70000, "Type": "tcp"},
                       {"IP": "0.0.0.0", "PrivatePort": 2, "PublicPort": "80", "Type": "tcp"},
                       {"IP": "0.0.0.0", "PrivatePort": 3, "PublicPort": 81, "Type": "tcp"}]},
            "not an object"])");
        QVERIFY(containers);
        QCOMPARE(describe(*containers), QStringList{"abc123 ok c [0.0.0.0]:81->3/tcp"});
        // A JSON object instead of an array, or text cut short, is no listing at all.
        QCOMPARE(ContainerEngine::parseContainers(R"({"message": "client version too old"})"), std::nullopt);
        QCOMPARE(ContainerEngine::parseContainers("[{\"Id\": \"abc\""), std::nullopt);
    }

    void findByPort_data()
    {
        // Each row gives a host port and the listener's address as lsof shows it; `expected` is
        // the matching container's name, or empty for no match.
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        // A listener on one address cannot be the proxy of a publication on every address: they could not both bind.
        QTest::newRow("published on all, asked for loopback") << 8080 << "127.0.0.1" << "";
        QTest::newRow("published on all, IPv4 wildcard") << 8080 << "0.0.0.0" << "web-frontend";
        QTest::newRow("published on all, lsof's star") << 8080 << "*" << "web-frontend";
        QTest::newRow("published on all, IPv6 wildcard") << 8080 << "[::]" << "web-frontend";
        QTest::newRow("published on loopback, same address") << 15432 << "127.0.0.1" << "shop-db";
        // A loopback publication is matched only by that same address, never by a wildcard or a
        // missing address.
        QTest::newRow("published on loopback, wildcard asked") << 15432 << "0.0.0.0" << "";
        QTest::newRow("published on loopback, no address") << 15432 << "" << "";
        QTest::newRow("published on loopback, other address") << 15432 << "192.168.1.20" << "";
        // 5353 is published only as UDP, so a TCP listener there is not the container's.
        QTest::newRow("UDP only") << 5353 << "*" << "";
        QTest::newRow("exposed, not published") << 443 << "*" << "";
        // 80 is only the container's private port, not a host port.
        QTest::newRow("the container's own port") << 80 << "*" << "";
        // Podman's empty host address counts as every address: a wildcard matches it, while one
        // specific address does not.
        QTest::newRow("Podman's empty address, a wildcard bind") << 6379 << "::" << "redis-cache";
        QTest::newRow("Podman's empty address, one address") << 6379 << "10.0.0.5" << "";
        QTest::newRow("IPv6 loopback in brackets") << 3000 << "[::1]" << "api";
        // The spelled-out IPv6 loopback matches `::1` just as the bracketed form does.
        QTest::newRow("IPv6 loopback spelled out") << 3000 << "0:0:0:0:0:0:0:1" << "api";
        QTest::newRow("IPv6 loopback is not IPv4 loopback") << 3000 << "127.0.0.1" << "";
        QTest::newRow("nobody publishes it") << 9999 << "" << "";
    }

    void findByPort()
    {
        QFETCH(int, port);
        QFETCH(QString, address);
        QFETCH(QString, expected);
        // Both listings together, so one lookup can find a container of either engine.
        const QList<Container> containers = *ContainerEngine::parseContainers(FakeContainerEngine::dockerListing())
                                            + *ContainerEngine::parseContainers(FakeContainerEngine::podmanListing());
        const std::optional<Container> found = findByPublishedPort(containers, quint16(port), address);
        QCOMPARE(found ? found->name : QString(), expected);
    }

    // Two containers on one port number, one per family: each proxy is its own container's.
    void eachFamilyItsOwnContainer()
    {
        // Id, name, image, then ports as host address, public, private and type.
        const Container four{"aaa", "four", "x", {{"127.0.0.1", 8000, 80, "tcp"}}};
        const Container six{"bbb", "six", "y", {{"::1", 8000, 80, "tcp"}}};
        // The list order is swapped between the two calls, so the match follows the address family
        // and not the position in the list.
        QCOMPARE(findByPublishedPort({four, six}, 8000, "::1")->name, "six");
        QCOMPARE(findByPublishedPort({six, four}, 8000, "127.0.0.1")->name, "four");
        QVERIFY(!findByPublishedPort({four, six}, 8000, "192.168.1.2"));
    }

    void stop_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FakeContainerEngine::Delivery>("delivery");
        QTest::addColumn<StopResult::Outcome>("outcome");
        QTest::addColumn<QString>("error");
        // 204 and 304 both count as stopped, and 404 as gone. A 500 appends the body's `message`
        // after `HTTP 500: `, or gives plain `HTTP 500` without one. The slow row runs into the
        // 1.5 s stop deadline.
        QTest::newRow("204 stopped") << 204 << QByteArray() << FakeContainerEngine::Delivery::Plain
                                     << StopResult::Outcome::Stopped << "";
        QTest::newRow("304 already stopped") << 304 << QByteArray() << FakeContainerEngine::Delivery::Plain
                                             << StopResult::Outcome::Stopped << "";
        QTest::newRow("404 gone") << 404 << QByteArray() << FakeContainerEngine::Delivery::Plain
                                  << StopResult::Outcome::Gone << "";
        QTest::newRow("500 failed") << 500 << QByteArray(R"({"message":"cannot stop container: permission denied"})")
                                    << FakeContainerEngine::Delivery::Plain << StopResult::Outcome::Failed
                                    << "HTTP 500: cannot stop container: permission denied";
        QTest::newRow("500 without a message") << 500 << QByteArray() << FakeContainerEngine::Delivery::Chunked
                                               << StopResult::Outcome::Failed << "HTTP 500";
        QTest::newRow("no answer in time") << 204 << QByteArray() << FakeContainerEngine::Delivery::Slow
                                           << StopResult::Outcome::Failed << "no answer within 1.5 s";
    }

    void stop()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(FakeContainerEngine::Delivery, delivery);
        QFETCH(StopResult::Outcome, outcome);
        QFETCH(QString, error);
        FakeContainerEngine fake;
        fake.stopStatus = status;
        fake.stopBody = body;
        fake.delivery = delivery;
        LogCapture log;
        // A full 64-character id, which passes as valid, so every row reaches the engine.
        const QString id = QStringLiteral("4c1e0f7a9b2d3e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0e1f2a3b");

        const StopResult result = QCoro::waitFor(engineAt(fake).stopContainer(id));
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.error, error);
        // With no answer at all the status is 0.
        QCOMPARE(result.httpStatus, delivery == FakeContainerEngine::Delivery::Slow ? 0 : status);
        // The container's details first, for its grace; an engine that does not answer them is not asked to stop.
        const bool answered = delivery != FakeContainerEngine::Delivery::Slow;
        // The inspect, then the stop; without an answer to the inspect there is only the inspect.
        QCOMPARE(fake.requests.size(), answered ? 2 : 1);
        QCOMPARE(fake.requests.first().method, "GET");
        QCOMPARE(fake.requests.first().path, "/containers/" + id.toLatin1() + "/json");
        if (answered) {
            QCOMPARE(fake.requests.last().method, "POST");
            QCOMPARE(fake.requests.last().path, "/containers/" + id.toLatin1() + "/stop?t=10");
        }
        // A failure is logged once, ending with the same error text the result carries.
        if (outcome == StopResult::Outcome::Failed) {
            QCOMPARE(log.lines().size(), 1);
            QVERIFY2(log.lines().first().endsWith(error), qPrintable(log.lines().first()));
        } else {
            QCOMPARE(log.lines(), QStringList());
        }
    }

    void unsafeIdsRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("climbs up") << "../../images/create";
        QTest::newRow("a slash") << "abc/def";
        QTest::newRow("two dots") << "..";
        QTest::newRow("two dots inside") << "abc..def";
        QTest::newRow("leading dot") << ".abc";
        QTest::newRow("leading dash") << "-abc";
        QTest::newRow("empty") << "";
        QTest::newRow("query") << "abc?force=1";
        QTest::newRow("escaped slash") << "abc%2F..%2Fx";
        QTest::newRow("space") << "web frontend";
        QTest::newRow("line break") << "abc\r\nHost: evil";
        QTest::newRow("not ASCII") << "wéb";
        // 129 characters, one past the longest id the other rows use.
        QTest::newRow("too long") << QString(129, u'a');
    }

    void unsafeIdsRefused()
    {
        QFETCH(QString, id);
        FakeContainerEngine fake;
        LogCapture log;
        // The check alone already refuses the id, and the stop must refuse it before sending
        // anything.
        QVERIFY(!isValidContainerId(id));
        const StopResult result = QCoro::waitFor(engineAt(fake).stopContainer(id));
        QCOMPARE(result.outcome, StopResult::Outcome::Failed);
        QCOMPARE(result.error, "not a container id");
        // No request of any kind reached the engine.
        QCOMPARE(fake.requests.size(), 0);
        // A refused id is still logged, once, as a stop that did not happen.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().startsWith("⚠️ Container not stopped: "));
    }

    void safeIdsAccepted()
    {
        // Letters, digits, dashes, underscores and inner dots pass, as in names like `shop_db.1`.
        for (const QString id : {"8dfafdbc3a40", "web-frontend", "shop_db.1", "A1"})
            QVERIFY2(isValidContainerId(id), qPrintable(id));
    }

    void listFailures_data()
    {
        // Each row must fail the whole listing with `reason` logged.
        QTest::addColumn<QString>("socket"); // "fake", "stale" or "none"
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<FakeContainerEngine::Delivery>("delivery");
        QTest::addColumn<QString>("reason");
        const QByteArray listing = FakeContainerEngine::dockerListing();
        QTest::newRow("past the deadline") << "fake" << 200 << listing << FakeContainerEngine::Delivery::Slow
                                           << "no answer within 1.5 s";
        // 262144 is `maxBodyBytes` from testLimits; the size is exceeded both by a chunked body
        // and by a declared length.
        QTest::newRow("oversized, chunked") << "fake" << 200 << listing << FakeContainerEngine::Delivery::Oversized
                                            << "answer larger than 262144 bytes";
        QTest::newRow("oversized, declared") << "fake" << 200 << listing
                                             << FakeContainerEngine::Delivery::OversizedDeclared
                                             << "answer larger than 262144 bytes";
        QTest::newRow("engine error") << "fake" << 500 << QByteArray(R"({"message":"Something went wrong."})")
                                      << FakeContainerEngine::Delivery::Plain << "HTTP 500: Something went wrong.";
        QTest::newRow("not JSON") << "fake" << 200 << QByteArray("<html>hello</html>")
                                  << FakeContainerEngine::Delivery::Plain << "the container list is not a JSON array";
        QTest::newRow("an object") << "fake" << 200 << QByteArray(R"({"message":"x"})")
                                   << FakeContainerEngine::Delivery::Chunked
                                   << "the container list is not a JSON array";
        // The reason is followed by the socket path, which starts with `/`.
        QTest::newRow("nobody on the socket") << "stale" << 0 << QByteArray() << FakeContainerEngine::Delivery::Plain
                                              << "nothing answers on /";

    }

    void listFailures()
    {
        QFETCH(QString, socket);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(FakeContainerEngine::Delivery, delivery);
        QFETCH(QString, reason);
        FakeContainerEngine fake;
        fake.listingStatus = status;
        fake.listingBody = body;
        fake.delivery = delivery;
        QTemporaryDir dir;
        QString dockerHost = fake.dockerHost();
        if (socket == u"stale") {
            // DOCKER_HOST points at a dead socket file, so the fake is never contacted.
            dockerHost = QStringLiteral("unix://") + dir.filePath(QStringLiteral("stale.sock"));
            QVERIFY(makeStaleSocket(dir.filePath(QStringLiteral("stale.sock"))));
        } else if (socket == u"none") {
            dockerHost.clear();
        }
        LogCapture log;

        const std::optional<QList<Container>> containers =
            QCoro::waitFor(ContainerEngine(only(dockerHost), testLimits()).listContainers());
        // A failing engine gives no list at all, unlike an absent engine, which gives an empty
        // one.
        QCOMPARE(containers, std::nullopt);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith("⚠️ Container engine unreachable: " + reason),
                 qPrintable(log.lines().first()));
        // The fake rows send exactly one request; a dead socket sends none.
        QCOMPARE(fake.requests.size(), socket == u"fake" ? 1 : 0);
        // Given up on, not waited out.
        if (delivery == FakeContainerEngine::Delivery::Slow)
            QCOMPARE(fake.answersSent, 0);
    }

    // No engine on this machine: no containers, and nothing to say about it.
    void noEngine()
    {
        // The only socket is an empty DOCKER_HOST, and the system paths do not exist.
        LogCapture log;
        const std::optional<QList<Container>> containers =
            QCoro::waitFor(ContainerEngine(only(QString()), testLimits()).listContainers());
        // An empty list and no log line: having no engine is not a failure.
        QCOMPARE(containers, std::optional(QList<Container>()));
        QVERIFY(log.lines().isEmpty());
    }

    void tcpDockerHostNotUsed()
    {
        // The engine on the rootless socket, and something listening where DOCKER_HOST points.
        QTemporaryDir runtime;
        // The fake sits at the runtime folder's `docker.sock`, so it is found without DOCKER_HOST.
        FakeContainerEngine fake(runtime.filePath(QStringLiteral("docker.sock")));
        QVERIFY(fake.isListening());
        QTcpServer remote;
        // A TCP listener where DOCKER_HOST points; any connection to it would show in the spy.
        QVERIFY(remote.listen(QHostAddress::LocalHost));
        QSignalSpy connections(&remote, &QTcpServer::newConnection);
        const QString dockerHost = QStringLiteral("tcp://127.0.0.1:%1").arg(remote.serverPort());
        const ContainerEngine engine({dockerHost, runtime.path(), QStringLiteral("/nonexistent/docker.sock"),
                                   QStringLiteral("/nonexistent/podman.sock")},
                                    testLimits());
        LogCapture log;

        QVERIFY(QCoro::waitFor(engine.listContainers()));
        // List, inspect and stop make the fake's three requests.
        QCOMPARE(QCoro::waitFor(engine.stopContainer(QStringLiteral("8dfafdbc3a40"))).outcome,
                 StopResult::Outcome::Stopped);
        QCOMPARE(fake.requests.size(), 3);
        // Neither a finished nor a pending connection reached the TCP listener.
        QCOMPARE(connections.size(), 0);
        QVERIFY(!remote.hasPendingConnections());
        // Said once, not at every request.
        QCOMPARE(log.lines(), QStringList{"ℹ️ DOCKER_HOST " + dockerHost
                                          + " is not a local unix socket: not used for container details"});
    }

    void proxyInEnvironmentIgnored()
    {
        // A proxy that would take the request if the client honoured the environment for the engine's socket.
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        QSignalSpy connections(&proxy, &QTcpServer::newConnection);
        // Both variables point at a local listener that would see the request if the client used
        // them for the socket.
        const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.serverPort());
        qputenv("http_proxy", proxyUrl);
        qputenv("ALL_PROXY", proxyUrl);
        FakeContainerEngine fake;
        const std::optional<QList<Container>> containers = QCoro::waitFor(engineAt(fake).listContainers());
        // Unset right after, so later tests run without a proxy.
        qunsetenv("http_proxy");
        qunsetenv("ALL_PROXY");
        QVERIFY(containers);
        QCOMPARE(fake.requests.size(), 1);
        // The listing went straight to the fake's socket and never to the proxy.
        QCOMPARE(connections.size(), 0);
    }
};

// Runs without a GUI application; the engine client needs only an event loop.
QTEST_GUILESS_MAIN(TestContainerEngine)
#include "tst_containerengine.moc"
