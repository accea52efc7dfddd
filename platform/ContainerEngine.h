#pragma once

#include <QList>
#include <QString>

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

    friend bool operator==(const Container &, const Container &) = default;
};

// Where the engine's API socket may be: the environment, as arguments, so tests can steer it.
struct ContainerEngineEnvironment
{
    QString dockerHost; // $DOCKER_HOST
    QString runtimeDir; // $XDG_RUNTIME_DIR
    QString systemSocket = QStringLiteral("/var/run/docker.sock");

    [[nodiscard]] static ContainerEngineEnvironment fromProcess();
};

// The first of $DOCKER_HOST (unix:// only), the system socket, $XDG_RUNTIME_DIR/docker.sock and
// $XDG_RUNTIME_DIR/podman/podman.sock that exists and is a socket. Another scheme in $DOCKER_HOST is logged once
// and passed over.
[[nodiscard]] std::optional<QString> findEngineSocket(const ContainerEngineEnvironment &environment);

// The container publishing TCP `port` on `address`. A wildcard ("0.0.0.0", "::", "*" or empty) on either side
// matches any address; an exact publication wins over a wildcard one.
[[nodiscard]] std::optional<Container> findByPublishedPort(const QList<Container> &containers, quint16 port,
                                                           const QString &address);

// Ids and names go into a request path: letters, digits, '_', '.', '-', starting with a letter or digit.
[[nodiscard]] bool isValidContainerId(const QString &id);

struct ContainerEngineLimits
{
    std::chrono::milliseconds connectTimeout{1000};
    std::chrono::milliseconds deadline{3000};
    // The engine answers a stop only once the container ended, after its own grace period (10 s by default).
    std::chrono::milliseconds stopDeadline{15000};
    qint64 maxBodyBytes = 4 * 1024 * 1024;
};

struct StopResult
{
    enum class Outcome { Stopped, Gone, Failed };
    Outcome outcome = Outcome::Failed;
    int httpStatus = 0; // 0 when no answer came
    QString error;      // empty unless Failed: the status and the engine's message, or the transfer's error
};

// A client of the Docker-compatible engine API (Docker, Podman) over its unix socket. Every request runs on a
// worker thread with a deadline and a cap on the answer's size; the socket is looked for again on every call,
// so an engine started after Kestrum is found.
class ContainerEngine
{
public:
    explicit ContainerEngine(ContainerEngineEnvironment environment = ContainerEngineEnvironment::fromProcess(),
                             ContainerEngineLimits limits = {});

    // None when the engine cannot be reached or its answer cannot be read; the reason is logged.
    [[nodiscard]] QCoro::Task<std::optional<QList<Container>>> listContainers() const;
    [[nodiscard]] QCoro::Task<StopResult> stopContainer(QString id) const;

    // The listing's JSON body; none when it is not the engine's array of containers.
    [[nodiscard]] static std::optional<QList<Container>> parseContainers(const QByteArray &body);

private:
    ContainerEngineEnvironment m_environment;
    ContainerEngineLimits m_limits;
};
