/*
 * Works out who stands behind each listed port: a container, a systemd service or socket unit, or
 * just the process. update hands over the latest scan's ports and socket cgroups, and run works
 * through them one round at a time, taking only the newest pending scan. Each round forgets rows
 * no longer listed and asks again only about new, restarted or unsettled ones. It reads their
 * processes' /proc facts on a worker thread, then lookUp asks the container engine (listed at most
 * once a round) and the service manager. Owners other than plain processes form the table
 * announced by ownersChanged, and idle follows once nothing is pending.
 */
#include "scanner/PortOwners.h"

#include "platform/ProcessTable.h"
#include "scanner/LsofRow.h"

#include <QFile>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <sys/stat.h>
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

std::optional<QString> readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.read(64 * 1024));
}

// Reads at most 64 KiB of the process's command line and splits it at NULs, so a trailing NUL
// leaves an empty last item; an unreadable file gives an empty list.
QStringList commandArguments(const QString &procRoot, qint64 pid)
{
    QFile file(QStringLiteral("%1/%2/cmdline").arg(procRoot).arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray &argument : file.read(64 * 1024).split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));
    return arguments;
}

// Whether a service or socket unit can own the cgroup at all: a unit's cgroup is named after it, so a path with
// none among its folders (a session's scope, say) needs no question to the manager. Which unit owns it is the
// manager's to say.
bool mayHoldUnit(QStringView cgroupPath)
{
    // The user manager's own user@… service folder does not count, so a path that names only it is
    // skipped.
    const QList<QStringView> folders = cgroupPath.split(u'/', Qt::SkipEmptyParts);
    return std::any_of(folders.cbegin(), folders.cend(), [](QStringView folder) {
        const SystemdUnit::Kind kind = SystemdUnit::kindOfName(folder);
        return (kind == SystemdUnit::Kind::Service || kind == SystemdUnit::Kind::Socket) && !folder.startsWith(u"user@");
    });
}

// The engine's own service and its proxies hold a published port for the container: what stands behind the
// port is the container even when the engine cannot say which.
PortOwner unnamedContainer()
{
    // Name, image and id stay empty, so the notifier falls back to the command and pid for such an
    // owner.
    PortOwner owner;
    owner.kind = PortOwner::Kind::Container;
    return owner;
}

PortOwner containerOwner(const Container &container)
{
    PortOwner owner;
    owner.kind = PortOwner::Kind::Container;
    owner.name = container.name;
    owner.image = container.image;
    owner.containerId = container.id;
    owner.engine = container.engine;
    return owner;
}

} // namespace

QString ownerKindName(PortOwner::Kind kind)
{
    // Process has no case of its own: it falls through to the closing "process", as would any
    // value outside the enum.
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
    // A prefix matches the bare name or the name followed by a character that is neither letter
    // nor digit: "pasta.avx2" and "rootlessport-ch" match, "pastafoo" does not. at(prefix.size())
    // is in range because a string that starts with the prefix and is not equal to it is longer.
    static constexpr std::array<QStringView, 4> exact{u"docker-proxy", u"rootlesskit", u"conmon", u"slirp4netns"};
    // rootlessport's child is "rootlessport-ch"; pasta may run as "pasta.avx2".
    static constexpr std::array<QStringView, 2> prefixes{u"rootlessport", u"pasta"};
    return std::find(exact.begin(), exact.end(), comm) != exact.end()
           || std::any_of(prefixes.begin(), prefixes.end(), [comm](QStringView prefix) {
                  return comm == prefix || (comm.startsWith(prefix) && !comm.at(prefix.size()).isLetterOrNumber());
              });
}

bool mayBeContainerProxy(QStringView command)
{
    // Besides the full names, a command of exactly nine characters counts when it begins one of
    // the six names ("docker-pr", "rootlessp"), since lsof cuts commands to that width; shorter
    // cut-offs do not match.
    constexpr qsizetype lsofWidth = 9;
    static constexpr std::array<QStringView, 6> names{u"docker-proxy", u"rootlesskit", u"conmon",
                                                      u"slirp4netns", u"rootlessport", u"pasta"};
    return isContainerProxy(command)
           || (command.size() == lsofWidth && std::any_of(names.begin(), names.end(), [command](QStringView name) {
                  return name.startsWith(command);
              }));
}

std::optional<QString> containerIdOfCgroup(QStringView cgroupPath)
{
    // Two shapes carry an id: a "docker" folder followed by the id, or a ".scope" folder whose
    // stem after one of the prefixes is the id, e.g. "libpod-conmon-<id>.scope". chopped(6) drops
    // ".scope", and "libpod-conmon-" is tried before "libpod-".
    const QList<QStringView> components = cgroupPath.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QStringView component = components.at(i);
        if (component == u"docker" && i + 1 < components.size() && isFullContainerId(components.at(i + 1)))
            return components.at(i + 1).toString();
        if (!component.endsWith(u".scope"))
            continue;
        const QStringView stem = component.chopped(6);
        for (const QStringView prefix : {QStringView(u"docker-"), QStringView(u"libpod-conmon-"), QStringView(u"libpod-")}) {
            if (stem.startsWith(prefix) && isFullContainerId(stem.sliced(prefix.size())))
                return stem.sliced(prefix.size()).toString();
        }
    }
    return std::nullopt;
}

std::optional<QString> containerIdOfConmon(const QStringList &arguments)
{
    // Index 0 is the program itself; "-c <id>", "--cid <id>" and "--cid=<id>" are accepted, and
    // the first value that is a full container id wins.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QStringView value;
        if ((arguments.at(i) == u"-c" || arguments.at(i) == u"--cid") && i + 1 < arguments.size())
            value = arguments.at(i + 1);
        else if (arguments.at(i).startsWith(u"--cid="))
            value = QStringView(arguments.at(i)).sliced(6);
        if (isFullContainerId(value))
            return value.toString();
    }
    return std::nullopt;
}

QString boundHost(const PortInfo &port)
{
    if (!port.boundHost.isEmpty())
        return port.boundHost;
    if (!port.rawLine.isEmpty()) {
        if (QString host = boundHostOf(readLsofRow(port.rawLine)); !host.isEmpty())
            return host;
    }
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
    m_units->setInteractiveAuthorization(m_setup.askForAuthorization);
}

PortOwners::~PortOwners() = default;

void PortOwners::update(const QList<PortInfo> &ports, const QHash<PortIdentity, QString> &socketCgroups)
{
    // Switched off, nothing is queued, so the table stays as it is.
    if (!m_setup.enabled)
        return;
    // A scan not yet taken up is replaced, not queued: a running loop picks up only the newest on
    // its next pass.
    m_pending = ports;
    m_pendingCgroups = socketCgroups;
    if (!m_running)
        run();
}

bool PortOwners::awaitsEngine() const
{
    // An unsettled entry was recorded as a container while the engine could not be listed; the
    // next round asks about it again.
    return std::any_of(m_known.cbegin(), m_known.cend(), [](const Known &known) { return !known.settled; });
}

void PortOwners::setTable(const PortOwnerTable &table)
{
    // An unchanged table raises no ownersChanged.
    if (m_table == table)
        return;
    m_table = table;
    Q_EMIT ownersChanged();
}

QCoro::Task<const std::optional<QList<Container>> *> PortOwners::containers()
{
    // m_containers is cleared at the start of each round, so the engine is listed at most once per
    // round. The result is nullptr only when this object went away; otherwise it points at an
    // optional that is empty when listing failed.
    if (!m_containers) {
        QPointer<PortOwners> self(this);
        std::optional<QList<Container>> listed = co_await m_engine->listContainers();
        if (!self)
            co_return nullptr;
        m_containers = std::move(listed);
    }
    co_return &*m_containers;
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
        // Rows gone from the scan are forgotten, so the table never keeps a closed port's owner.
        m_known.removeIf([&](const QHash<PortIdentity, Known>::iterator it) { return !listed.contains(it.key()); });

        QList<PortInfo> unknown;
        for (const PortInfo &port : ports) {
            const auto known = m_known.constFind(port.identity());
            // A row is asked about again when it is new, when its start time differs (another
            // process under the same identity) or when its container was left unsettled.
            if (known == m_known.cend() || known->startTime != port.startTime || !known->settled)
                unknown.append(port);
        }
        // One trip off the main thread for the round's processes; none when every row is known.
        const QString procRoot = m_setup.procRoot;
        // Hidden listeners (pid 0 or below) have no /proc entry to read and are left out.
        QList<qint64> pids;
        for (const PortInfo &port : std::as_const(unknown)) {
            if (port.pid > 0)
                pids.append(port.pid);
        }
        QHash<qint64, Holder> holders;
        if (!pids.isEmpty()) {
            // Started apart from the co_await: GCC 12 mishandles a lambda's captures inside one.
            QFuture<QHash<qint64, Holder>> reading =
                QtConcurrent::run([pids, procRoot] { return readHolders(pids, procRoot); });
            holders = co_await reading;
            if (!self)
                co_return;
        }

        for (const PortInfo &port : std::as_const(unknown)) {
            // Apart from the co_await: GCC mishandles a conditional expression inside one.
            std::optional<QString> socketCgroup;
            if (const auto found = cgroups.constFind(port.identity()); found != cgroups.cend())
                socketCgroup = *found;
            // A hidden port finds no entry and gets an empty Holder, with no uid, comm or cgroup.
            Holder holder = holders.value(port.pid);
            const PortOwner owner = co_await lookUp(port, std::move(holder), std::move(socketCgroup));
            if (!self)
                co_return;
            // Only a container owner decided while the listing failed stays unsettled; if the
            // engine was never asked, m_containers is empty and the entry settles.
            const bool engineUnreachable = m_containers && !*m_containers;
            m_known.insert(port.identity(),
                           Known{port.startTime, owner, !(owner.kind == PortOwner::Kind::Container && engineUnreachable)});
        }

        PortOwnerTable table;
        // Plain processes are left out of the table: a missing key means "process".
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
            if (it->owner.kind != PortOwner::Kind::Process)
                table.insert(it.key(), it->owner);
        }
        setTable(table);
        if (!self)
            co_return;
    }
    m_running = false;
    Q_EMIT idle();
}

QHash<qint64, PortOwners::Holder> PortOwners::readHolders(const QList<qint64> &pids, const QString &procRoot)
{
    // A pid listed twice is read once; the uid is that of the /proc/<pid> folder, and only a
    // process named conmon has its command line searched for an id.
    QHash<qint64, Holder> read;
    for (const qint64 pid : pids) {
        if (read.contains(pid))
            continue;
        Holder holder;
        holder.comm = processComm(pid, procRoot.toStdString());
        struct stat status{};
        if (::stat(QFile::encodeName(QStringLiteral("%1/%2").arg(procRoot).arg(pid)).constData(), &status) == 0)
            holder.uid = status.st_uid;
        holder.cgroup = processCgroup(pid, procRoot.toStdString());
        if (holder.comm && *holder.comm == QLatin1String("conmon"))
            holder.conmonId = containerIdOfConmon(commandArguments(procRoot, pid));
        read.insert(pid, std::move(holder));
    }
    return read;
}

QCoro::Task<PortOwner> PortOwners::lookUp(PortInfo port, Holder holder, std::optional<QString> socketCgroup)
{
    QPointer<PortOwners> self(this);
    const uid_t own = geteuid();
    const bool hidden = port.pid <= 0;
    // A process's name and cgroup prove something only when it is root's or ours: any user may call a process
    // docker-proxy, or make a libpod-<id>.scope in the cgroup tree delegated to them.
    const bool trusted = !hidden && holder.uid && (*holder.uid == 0 || *holder.uid == own);
    // The socket's own cgroup, when the scan found one, outranks the holder's.
    const std::optional<QString> cgroup = socketCgroup ? socketCgroup : holder.cgroup;
    // The path is given the "0::" prefix of a cgroup v2 line; with no bus for it, the cgroup gives
    // no container id either.
    const std::optional<SystemdUnit::Bus> bus =
        cgroup ? SystemdUnits::busOfCgroup(QStringLiteral("0::") + *cgroup, own) : std::nullopt;
    std::optional<QString> containerId = cgroup && bus ? containerIdOfCgroup(*cgroup) : std::nullopt;
    if (!containerId && trusted)
        containerId = holder.conmonId;
    const bool proxy = trusted && holder.comm && isContainerProxy(*holder.comm);

    // A hidden holder is matched against the engines' publications first: root's docker-proxy, which a user of
    // the docker group cannot see, lives in docker.service.
    if (containerId || proxy || hidden) {
        // When listing fails, *listed is empty: a known id or a proxy still makes an unnamed
        // container, while a hidden holder goes on to the service manager.
        const std::optional<QList<Container>> *listed = co_await containers();
        if (!self || !listed)
            co_return PortOwner{};
        if (*listed) {
            const QList<Container> &all = **listed;
            if (containerId) {
                const auto found = std::find_if(all.cbegin(), all.cend(),
                                                [&](const Container &container) { return container.id == *containerId; });
                co_return found != all.cend() ? containerOwner(*found) : unnamedContainer();
            }
            // Only a real port number (1 to 65535) is matched against the published ports.
            if (port.port > 0 && port.port <= 65535) {
                if (const std::optional<Container> found =
                        findByPublishedPort(all, static_cast<quint16>(port.port), boundHost(port)))
                    co_return containerOwner(*found);
            }
        }
        if (containerId || proxy)
            co_return unnamedContainer();
    }

    // A socket unit whose service is not running: the manager itself listens, in its own cgroup, which names
    // no unit. Pid 1 is the system's; another manager is asked only when it is this user's.
    // A holder /proc hides, in the system manager's own cgroup, is pid 1 as well.
    const bool systemManager = port.pid == 1 || (hidden && cgroup == QStringLiteral("/init.scope"));
    const bool userManager =
        trusted && holder.comm && *holder.comm == QLatin1String("systemd") && bus == SystemdUnit::Bus::User;
    if ((systemManager || userManager) && port.port > 0 && port.port <= 65535) {
        std::optional<SystemdUnit> unit = co_await m_units->socketUnitListeningOn(
            systemManager ? SystemdUnit::Bus::System : SystemdUnit::Bus::User, static_cast<quint16>(port.port));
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

    // With no cgroup, no bus, or no service or socket folder in the path, the port stays a plain
    // process.
    if (!cgroup || !bus || !mayHoldUnit(*cgroup))
        co_return PortOwner{};
    // The manager says which unit holds it: by pid for a process /proc shows, else by the socket's cgroup. Below a
    // scope or a delegated subtree (a container's own systemd) that is the scope, whatever the path names.
    std::optional<SystemdUnit> unit;
    // Rows taken from the socket table are asked about by cgroup even when their pid is known.
    if (!hidden && !port.fromSocketTable)
        unit = co_await m_units->unitOfPid(port.pid);
    else
        unit = co_await m_units->unitOfControlGroup(*cgroup, *bus);
    if (!self || !unit)
        co_return PortOwner{};
    // A unit of the engine itself means a container only when the holder is hidden; a visible
    // engine process stays a plain process.
    if (SystemdUnit::isContainerEngine(unit->name))
        co_return hidden ? unnamedContainer() : PortOwner{};
    PortOwner owner;
    // Units other than services and sockets give no owner.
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
