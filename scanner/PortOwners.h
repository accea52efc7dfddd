#pragma once

#include "core/PortInfo.h"
#include "platform/ContainerEngine.h"
#include "platform/SystemdUnits.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <QCoroTask>

#include <memory>
#include <optional>

#include <sys/types.h>

// Who stands behind a listed port when it is more than its process: a container whose port the engine's proxy
// holds, or a systemd unit that would start the process again after a plain kill.
struct PortOwner
{
    enum class Kind {
        Process,   // the process itself: stopped with signals
        Container, // a container's published port
        Service,   // a systemd service
        Socket,    // a systemd socket unit: systemd itself listens
    };
    Kind kind = Kind::Process;
    QString name;        // the container's or unit's name; empty for a container the engine did not name
    QString image;       // a container's image
    QString containerId; // empty when the engine did not name the container
    QString engine;      // the API socket of the engine that named it
    std::optional<SystemdUnit> unit;

    // What a stop of the port ends. A container the engine did not name is no container Kestrum can stop: what
    // the user sees stopped (or refused) is its proxy, a process.
    [[nodiscard]] Kind stopKind() const
    {
        return kind == Kind::Container && containerId.isEmpty() ? Kind::Process : kind;
    }

    friend bool operator==(const PortOwner &, const PortOwner &) = default;
};

// "process", "container", "service" or "socket": the views' name for the kind.
[[nodiscard]] QString ownerKindName(PortOwner::Kind kind);

// Owners by listed port, beside the records as the process details are; a port missing from it is its process's.
using PortOwnerTable = QHash<PortIdentity, PortOwner>;

// The process names of the engines' port proxies. lsof cuts a command to nine characters; /proc/{pid}/comm keeps
// fifteen, enough for all of them.
[[nodiscard]] bool isContainerProxy(QStringView comm);
// Whether the listing's command (cut to nine characters) may be one of those proxies.
[[nodiscard]] bool mayBeContainerProxy(QStringView command);
// The whole container id in a cgroup path: a "docker-<id>.scope", "libpod-<id>.scope" or
// "libpod-conmon-<id>.scope" component, or "/docker/<id>" under the cgroupfs driver.
[[nodiscard]] std::optional<QString> containerIdOfCgroup(QStringView cgroupPath);
// The container id conmon (Podman's monitor) was started for: its "-c <id>" or "--cid <id>" argument.
[[nodiscard]] std::optional<QString> containerIdOfConmon(const QStringList &arguments);
// The bound host of a listed port for matching the engine's publications, with its family: "127.0.0.1", "::1",
// "0.0.0.0", "::", or "*" when only the listing's address without its family is known.
[[nodiscard]] QString boundHost(const PortInfo &port);

// What the owners are looked up with. Left empty, each is the real one; tests and the gallery bring their own.
struct PortOwnersSetup
{
    bool enabled = true; // off: every port is its process's, and nothing is asked
    std::optional<ContainerEngineEnvironment> engine;
    std::optional<QDBusConnection> userBus;
    std::optional<QDBusConnection> systemBus;
    QString procRoot = QStringLiteral("/proc");
    // Stopping a system unit may have polkit ask the user.
    bool askForAuthorization = true;
};

// Looks up the owner of each listed port once: its container through the engine's API, its unit through
// systemd's managers. A port's owner is read again only when its process changes, or while the engine cannot be
// asked.
class PortOwners : public QObject
{
    Q_OBJECT

public:
    explicit PortOwners(PortOwnersSetup setup = {}, QObject *parent = nullptr);
    ~PortOwners() override;

    [[nodiscard]] const PortOwnerTable &table() const { return m_table; }
    [[nodiscard]] PortOwner ownerOf(const PortInfo &port) const { return m_table.value(port.identity()); }
    [[nodiscard]] const ContainerEngine &engine() const { return *m_engine; }
    // Whether a lookup round is running or waiting: what a caller that needs this round's owners waits out.
    [[nodiscard]] bool isBusy() const { return m_running || m_pending.has_value(); }
    [[nodiscard]] SystemdUnits &units() const { return *m_units; }

    // Looks up the ports not yet known and forgets those no longer listed. `socketCgroups` gives the cgroup of
    // rows whose process /proc does not show (another user's), from their socket. A call while one runs is
    // taken up once that one ends, with the latest ports. A row without a pid is known by its socket, so another
    // listener on the same port is looked up afresh.
    void update(const QList<PortInfo> &ports, const QHash<PortIdentity, QString> &socketCgroups = {});
    // Some owner is still to be asked again: the engine could not be reached for it.
    [[nodiscard]] bool awaitsEngine() const;
    // Sets the owners outright, as the gallery's scenes do.
    void setTable(const PortOwnerTable &table);

Q_SIGNALS:
    void ownersChanged();
    // A lookup round has ended and no other waits.
    void idle();

private:
    // What /proc says of a listed process, read off the main thread: a read of a process's command line waits on
    // that process.
    struct Holder
    {
        std::optional<QString> comm;
        std::optional<uid_t> uid;
        std::optional<QString> cgroup;
        std::optional<QString> conmonId;
    };
    [[nodiscard]] static QHash<qint64, Holder> readHolders(const QList<qint64> &pids, const QString &procRoot);
    QCoro::Task<> run();
    QCoro::Task<PortOwner> lookUp(PortInfo port, Holder holder, std::optional<QString> socketCgroup);
    // The engines' listing for this round, asked at its first need.
    QCoro::Task<const std::optional<QList<Container>> *> containers();

    struct Known
    {
        std::optional<quint64> startTime;
        PortOwner owner;
        bool settled = true; // false: the engine could not be asked, so the next update asks again
    };
    PortOwnersSetup m_setup;
    std::unique_ptr<ContainerEngine> m_engine;
    std::unique_ptr<SystemdUnits> m_units;
    PortOwnerTable m_table;
    QHash<PortIdentity, Known> m_known;
    bool m_running = false;
    std::optional<QList<PortInfo>> m_pending;
    QHash<PortIdentity, QString> m_pendingCgroups;
    // The engine's listing for the lookups of one run: asked once, and only when a proxy is among them.
    std::optional<std::optional<QList<Container>>> m_containers;
};
