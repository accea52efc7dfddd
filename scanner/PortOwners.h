#pragma once

#include "core/PortInfo.h"
#include "platform/ContainerEngine.h"
#include "platform/SystemdUnits.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <QCoroTask>

#include <memory>
#include <optional>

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
    std::optional<SystemdUnit> unit;

    friend bool operator==(const PortOwner &, const PortOwner &) = default;
};

// "process", "container", "service" or "socket": the views' name for the kind.
[[nodiscard]] QString ownerKindName(PortOwner::Kind kind);

// Owners by listed port, beside the records as the process details are; a port missing from it is its process's.
using PortOwnerTable = QHash<PortIdentity, PortOwner>;

// The process names of the engines' port proxies. lsof cuts a command to nine characters; /proc/{pid}/comm keeps
// fifteen, enough for all of them.
[[nodiscard]] bool isContainerProxy(QStringView comm);
// The container id in a cgroup path: a "docker-<id>.scope", "libpod-<id>.scope" or "libpod-conmon-<id>.scope"
// component, or "/docker/<id>" under the cgroupfs driver.
[[nodiscard]] std::optional<QString> containerIdOfCgroup(QStringView cgroupPath);
// The service or socket unit a cgroup path ends in ("/system.slice/nginx.service"), and the manager that
// runs it for `ownUid`; none for a scope, for a user's manager itself and for another user's units.
struct CgroupUnit
{
    QString name;
    SystemdUnit::Bus bus = SystemdUnit::Bus::System;
};
[[nodiscard]] std::optional<CgroupUnit> unitOfCgroup(QStringView cgroupPath, uid_t ownUid);
// The host address a listed port is bound to, for matching the engine's publications: the exposed address
// without its port, else loopback.
[[nodiscard]] QString boundHost(const PortInfo &port);

// What the owners are looked up with. Left empty, each is the real one; tests and the gallery bring their own.
struct PortOwnersSetup
{
    bool enabled = true; // off: every port is its process's, and nothing is asked
    std::optional<ContainerEngineEnvironment> engine;
    std::optional<QDBusConnection> userBus;
    std::optional<QDBusConnection> systemBus;
    QString procRoot = QStringLiteral("/proc");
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
    [[nodiscard]] SystemdUnits &units() const { return *m_units; }

    // Looks up the ports not yet known and forgets those no longer listed. `socketCgroups` gives the cgroup of
    // rows whose process /proc does not show (another user's), from their socket. A call while one runs is
    // taken up once that one ends, with the latest ports.
    void update(const QList<PortInfo> &ports, const QHash<PortIdentity, QString> &socketCgroups = {});
    // Sets the owners outright, as the gallery's scenes do.
    void setTable(const PortOwnerTable &table);

Q_SIGNALS:
    void ownersChanged();

private:
    QCoro::Task<> run();
    QCoro::Task<PortOwner> lookUp(PortInfo port, std::optional<QString> cgroup);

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
