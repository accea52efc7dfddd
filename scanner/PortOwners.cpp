#include "scanner/PortOwners.h"

#include "platform/ProcessTable.h"

#include <QPointer>
#include <QSet>

#include <unistd.h>

#include <algorithm>
#include <array>

namespace {

bool isHex(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// The matching container: by id when the cgroup named one (the engine lists full ids; a cgroup may hold a
// prefix), else by the published port.
std::optional<Container> matchContainer(const QList<Container> &containers, const std::optional<QString> &id,
                                        const PortInfo &port)
{
    if (id) {
        const auto found = std::find_if(containers.cbegin(), containers.cend(), [&](const Container &container) {
            return !container.id.isEmpty() && (container.id.startsWith(*id) || id->startsWith(container.id));
        });
        if (found != containers.cend())
            return *found;
    }
    if (port.port < 1 || port.port > 65535)
        return std::nullopt;
    return findByPublishedPort(containers, static_cast<quint16>(port.port), boundHost(port));
}

} // namespace

QString ownerKindName(PortOwner::Kind kind)
{
    switch (kind) {
    case PortOwner::Kind::Container:
        return QStringLiteral("container");
    case PortOwner::Kind::Service:
        return QStringLiteral("service");
    case PortOwner::Kind::Socket:
        return QStringLiteral("socket");
    case PortOwner::Kind::Process:
        break;
    }
    return QStringLiteral("process");
}

bool isContainerProxy(QStringView comm)
{
    static constexpr std::array<QStringView, 4> exact{u"docker-proxy", u"rootlesskit", u"conmon", u"slirp4netns"};
    // rootlessport's child is "rootlessport-ch"; pasta may run as "pasta.avx2".
    static constexpr std::array<QStringView, 2> prefixes{u"rootlessport", u"pasta"};
    return std::find(exact.begin(), exact.end(), comm) != exact.end()
           || std::any_of(prefixes.begin(), prefixes.end(), [comm](QStringView prefix) {
                  return comm == prefix || (comm.startsWith(prefix) && !comm.at(prefix.size()).isLetterOrNumber());
              });
}

std::optional<QString> containerIdOfCgroup(QStringView cgroupPath)
{
    const QList<QStringView> components = cgroupPath.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QStringView component = components.at(i);
        if (component == u"docker" && i + 1 < components.size() && isHex(components.at(i + 1)))
            return components.at(i + 1).toString();
        if (!component.endsWith(u".scope"))
            continue;
        const QStringView stem = component.chopped(6);
        for (const QStringView prefix : {QStringView(u"docker-"), QStringView(u"libpod-conmon-"), QStringView(u"libpod-")}) {
            if (stem.startsWith(prefix) && isHex(stem.sliced(prefix.size())))
                return stem.sliced(prefix.size()).toString();
        }
    }
    return std::nullopt;
}

std::optional<CgroupUnit> unitOfCgroup(QStringView cgroupPath, uid_t ownUid)
{
    const std::optional<SystemdUnit::Bus> bus = SystemdUnits::busOfCgroup(QStringLiteral("0::") + cgroupPath.toString(), ownUid);
    if (!bus)
        return std::nullopt;
    // The deepest unit: what lies below it is a cgroup the unit made for itself.
    QStringView deepest;
    for (const QStringView component : cgroupPath.split(u'/', Qt::SkipEmptyParts)) {
        if (SystemdUnit::kindOfName(component) != SystemdUnit::Kind::Other || component.endsWith(u".slice"))
            deepest = component;
    }
    const SystemdUnit::Kind kind = SystemdUnit::kindOfName(deepest);
    if (kind != SystemdUnit::Kind::Service && kind != SystemdUnit::Kind::Socket)
        return std::nullopt;
    // The user's manager is a service of the system's, and holds the whole session.
    if (deepest.startsWith(u"user@"))
        return std::nullopt;
    return CgroupUnit{deepest.toString(), *bus};
}

QString boundHost(const PortInfo &port)
{
    QStringView address = port.exposedAddress;
    if (address.isEmpty())
        return QStringLiteral("127.0.0.1");
    const qsizetype colon = address.lastIndexOf(u':');
    if (colon >= 0)
        address = address.first(colon);
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.sliced(1, address.size() - 2);
    return address.toString();
}

PortOwners::PortOwners(PortOwnersSetup setup, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_engine(std::make_unique<ContainerEngine>(m_setup.engine ? *m_setup.engine
                                                                : ContainerEngineEnvironment::fromProcess()))
    , m_units(std::make_unique<SystemdUnits>(m_setup.userBus ? *m_setup.userBus : QDBusConnection::sessionBus(),
                                             m_setup.systemBus ? *m_setup.systemBus : QDBusConnection::systemBus(),
                                             m_setup.procRoot))
{
}

PortOwners::~PortOwners() = default;

void PortOwners::update(const QList<PortInfo> &ports, const QHash<PortIdentity, QString> &socketCgroups)
{
    if (!m_setup.enabled)
        return;
    m_pending = ports;
    m_pendingCgroups = socketCgroups;
    if (!m_running)
        run();
}

void PortOwners::setTable(const PortOwnerTable &table)
{
    if (m_table == table)
        return;
    m_table = table;
    Q_EMIT ownersChanged();
}

QCoro::Task<> PortOwners::run()
{
    QPointer<PortOwners> self(this);
    m_running = true;
    while (m_pending) {
        const QList<PortInfo> ports = std::move(*m_pending);
        m_pending.reset();
        const QHash<PortIdentity, QString> cgroups = std::move(m_pendingCgroups);
        m_pendingCgroups.clear();
        m_containers.reset();

        QSet<PortIdentity> listed;
        listed.reserve(ports.size());
        for (const PortInfo &port : ports)
            listed.insert(port.identity());
        m_known.removeIf([&](const QHash<PortIdentity, Known>::iterator it) { return !listed.contains(it.key()); });

        for (const PortInfo &port : ports) {
            const auto known = m_known.constFind(port.identity());
            if (known != m_known.cend() && known->startTime == port.startTime && known->settled)
                continue;
            std::optional<QString> cgroup = cgroups.contains(port.identity())
                                                ? std::optional(cgroups.value(port.identity()))
                                                : processCgroup(port.pid, m_setup.procRoot.toStdString());
            const PortOwner owner = co_await lookUp(port, std::move(cgroup));
            if (!self)
                co_return;
            const bool engineUnreachable = m_containers && !*m_containers;
            m_known.insert(port.identity(),
                           Known{port.startTime, owner, !(owner.kind == PortOwner::Kind::Container && engineUnreachable)});
        }

        PortOwnerTable table;
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
            if (it->owner.kind != PortOwner::Kind::Process)
                table.insert(it.key(), it->owner);
        }
        setTable(table);
        if (!self)
            co_return;
    }
    m_running = false;
}

QCoro::Task<PortOwner> PortOwners::lookUp(PortInfo port, std::optional<QString> cgroup)
{
    QPointer<PortOwners> self(this);
    std::optional<QString> comm = port.pid > 0 ? processComm(port.pid, m_setup.procRoot.toStdString()) : std::nullopt;
    if (!comm)
        comm = port.command;
    const std::optional<QString> containerId = cgroup ? containerIdOfCgroup(*cgroup) : std::nullopt;

    if (containerId || isContainerProxy(*comm)) {
        if (!m_containers) {
            std::optional<QList<Container>> containers = co_await m_engine->listContainers();
            if (!self)
                co_return PortOwner{};
            m_containers = std::move(containers);
        }
        PortOwner owner;
        owner.kind = PortOwner::Kind::Container;
        if (*m_containers) {
            if (const std::optional<Container> container = matchContainer(**m_containers, containerId, port)) {
                owner.name = container->name;
                owner.image = container->image;
                owner.containerId = container->id;
            }
        }
        co_return owner;
    }

    // A socket unit whose service is not running: the manager itself listens, in its own cgroup, which names
    // no unit. Pid 1 is the system's; another manager is asked only when it is this user's.
    // A holder /proc hides, in the system manager's own cgroup, is pid 1 as well.
    const bool systemManager = port.pid == 1 || (port.pid <= 0 && cgroup == QStringLiteral("/init.scope"));
    if ((*comm == u"systemd" || systemManager) && port.port > 0 && port.port <= 65535) {
        std::optional<SystemdUnit::Bus> bus;
        if (systemManager)
            bus = SystemdUnit::Bus::System;
        else if (cgroup
                 && SystemdUnits::busOfCgroup(QStringLiteral("0::") + *cgroup, getuid()) == SystemdUnit::Bus::User)
            bus = SystemdUnit::Bus::User;
        if (bus) {
            std::optional<SystemdUnit> unit =
                co_await m_units->socketUnitListeningOn(*bus, static_cast<quint16>(port.port));
            if (!self)
                co_return PortOwner{};
            if (unit) {
                PortOwner owner;
                owner.kind = PortOwner::Kind::Socket;
                owner.name = unit->name;
                owner.unit = std::move(unit);
                co_return owner;
            }
        }
    }

    const std::optional<CgroupUnit> named = cgroup ? unitOfCgroup(*cgroup, getuid()) : std::nullopt;
    if (!named)
        co_return PortOwner{};
    // A process /proc shows is asked for by pid; another user's, by the unit its cgroup names.
    std::optional<SystemdUnit> unit;
    if (port.pid > 0 && port.ownerName.isEmpty())
        unit = co_await m_units->unitOfPid(port.pid);
    else
        unit = co_await m_units->unitNamed(named->name, named->bus);
    if (!self || !unit)
        co_return PortOwner{};
    PortOwner owner;
    if (unit->kind == SystemdUnit::Kind::Service)
        owner.kind = PortOwner::Kind::Service;
    else if (unit->kind == SystemdUnit::Kind::Socket)
        owner.kind = PortOwner::Kind::Socket;
    else
        co_return PortOwner{};
    owner.name = unit->name;
    owner.unit = std::move(unit);
    co_return owner;
}
