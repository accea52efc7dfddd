#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <QCoroTask>

#include <chrono>
#include <optional>

// One port a container publishes on the host, as the engine's "Ports" array gives it.
struct PublishedPort
{
    QString hostIp; // "0.0.0.0", "::" or "" when published on every address
    quint16 publicPort = 0;
    quint16 privatePort = 0;
    QString type; // "tcp", "udp", "sctp"

    friend bool operator==(const PublishedPort &, const PublishedPort &) = default;
};

// A running container as the engine lists it.
struct Container
{
    QString id;
    QString name; // without the engine's leading "/"
    QString image;
    QList<PublishedPort> ports; // only those published on the host
    QString engine; // the API socket of the engine that listed it, which is the one to stop it

    friend bool operator==(const Container &, const Container &) = default;
};

// Where the engine's API socket may be: the environment, as arguments, so tests can steer it.
struct ContainerEngineEnvironment
{
    QString dockerHost; // $DOCKER_HOST
    QString runtimeDir; // $XDG_RUNTIME_DIR
    QString systemSocket = QStringLiteral("/var/run/docker.sock");
    QString systemPodmanSocket = QStringLiteral("/run/podman/podman.sock");

    [[nodiscard]] static ContainerEngineEnvironment fromProcess();
};

// Every engine socket there is, in this order: $DOCKER_HOST (unix:// only), the system's Docker socket, the
// system's Podman socket, $XDG_RUNTIME_DIR/docker.sock and $XDG_RUNTIME_DIR/podman/podman.sock; each once, and
// only those that exist and are sockets. Another scheme in $DOCKER_HOST is logged once and passed over.
[[nodiscard]] QStringList findEngineSockets(const ContainerEngineEnvironment &environment);

// The container publishing TCP `port` on the bound host `address` ("127.0.0.1", "::1", "0.0.0.0", "::"; "*" when
// the family is not known). Family and address must match: loopback over IPv6 is not loopback over IPv4. Podman's
// empty publication address (every address) matches a wildcard bind of either family.
[[nodiscard]] std::optional<Container> findByPublishedPort(const QList<Container> &containers, quint16 port,
                                                           const QString &address);
// Whether `id` is the whole id of a container, as the engines list it: 64 hexadecimal digits.
[[nodiscard]] bool isFullContainerId(QStringView id);

// Ids and names go into a request path: letters, digits, '_', '.', '-', starting with a letter or digit.
[[nodiscard]] bool isValidContainerId(const QString &id);

struct ContainerEngineLimits
{
    std::chrono::milliseconds connectTimeout{1000};
    std::chrono::milliseconds deadline{3000};
    // The engine answers a stop only once the container ended, after its own grace period: this much past it.
    std::chrono::milliseconds stopDeadline{15000};
    // The longest grace a stop waits out; a container asking for more is still given it by the engine.
    std::chrono::seconds longestGrace{600};
    qint64 maxBodyBytes = 4 * 1024 * 1024;
};

struct StopResult
{
    enum class Outcome { Stopped, Gone, Failed };
    Outcome outcome = Outcome::Failed;
    int httpStatus = 0; // 0 when no answer came
    QString error;      // empty unless Failed: the status and the engine's message, or the transfer's error
};

// A client of the Docker-compatible engine APIs (Docker, Podman, rootful and rootless side by side) over their
// unix sockets. Every request runs on a worker thread with a deadline and a cap on the answer's size; the sockets
// are looked for again on every call, so an engine started after Kestrum is found.
class ContainerEngine
{
public:
    explicit ContainerEngine(ContainerEngineEnvironment environment = ContainerEngineEnvironment::fromProcess(),
                             ContainerEngineLimits limits = {});

    // What every engine that answers lists, together; empty when there is no engine. None when engines exist and
    // none of them could be asked; why each one failed is logged, once for the same reasons.
    [[nodiscard]] QCoro::Task<std::optional<QList<Container>>> listContainers() const;
    // Stops the container through `engine` (the socket that listed it; empty: the first engine found), giving it
    // the grace the container asks for and waiting that long, plus a margin.
    [[nodiscard]] QCoro::Task<StopResult> stopContainer(QString id, QString engine = {}) const;

    // The listing's JSON body; none when it is not the engine's array of containers.
    [[nodiscard]] static std::optional<QList<Container>> parseContainers(const QByteArray &body);

private:
    ContainerEngineEnvironment m_environment;
    ContainerEngineLimits m_limits;
    mutable QString m_loggedFailure; // the last failure logged, so a scan every few seconds does not repeat it
};
