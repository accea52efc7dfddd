/*
 * Maps processes, unit names, cgroup paths and TCP ports to systemd units over D-Bus, and stops
 * services and sockets. A lookup by PID first reads /proc/<pid>/cgroup to choose between the
 * user's manager and the system manager. Lookups by PID, name or cgroup then go through
 * loadUnit(), which asks the manager for the unit's object path and then for its properties. Every
 * D-Bus exchange goes through call(), a coroutine that resolves to the reply or to an error
 * message. The lookup coroutines check a QPointer to themselves after each await, and failures are
 * logged at most once per kind through logOnce().
 */
#include "platform/SystemdUnits.h"

#include "core/Log.h"
#include "core/SignalAwait.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

// The manager's names are the same on the user bus and the system bus; units are reached at the
// object paths the manager returns.
const QString service = QStringLiteral("org.freedesktop.systemd1");
const QString managerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString unitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString socketInterface = QStringLiteral("org.freedesktop.systemd1.Socket");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A polkit prompt waits for the user, far longer than D-Bus's default of 25 seconds.
constexpr int interactiveTimeoutMs = 120 * 1000;

// Used in log text and as part of logOnce() keys, so user and system failures are logged
// separately.
QString busName(SystemdUnit::Bus bus)
{
    return bus == SystemdUnit::Bus::User ? QStringLiteral("user") : QStringLiteral("system");
}

// Never fails outright: with no connection it returns an error reply built from the message, so
// callers test one thing, the reply's type, for every failure. The watcher lives on the coroutine
// frame, and no signal is awaited if the call has already finished.
QCoro::Task<QDBusMessage> call(QDBusConnection connection, QDBusMessage message, int timeout = -1)
{
    if (!connection.isConnected())
        co_return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("not connected to the bus"));
    QDBusPendingCall pending = connection.asyncCall(message, timeout);
    QDBusPendingCallWatcher watcher(pending);
    if (!watcher.isFinished())
        co_await nextSignal(&watcher, &QDBusPendingCallWatcher::finished);
    co_return pending.reply();
}

// The error name alone when the message is empty, otherwise name and message joined by a colon.
QString reason(const QDBusMessage &reply)
{
    if (reply.errorMessage().isEmpty())
        return reply.errorName();
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

// Denials by the bus's policy, by the manager's polkit check, or by polkit itself.
bool isRefusal(const QString &errorName)
{
    return errorName == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")
           || errorName == QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
           || errorName.startsWith(QStringLiteral("org.freedesktop.PolicyKit1.Error."))
           // RefuseManualStop=: the unit may only be stopped as another's dependency.
           || errorName == QStringLiteral("org.freedesktop.systemd1.OnlyByDependency");
}

// The cgroup path systemd files the process under: the unified hierarchy's, or on a legacy-only system the
// name=systemd one.
std::optional<QStringView> systemdCgroupPath(QStringView text)
{
    // A unified "0::" line returns at once, e.g. "0::/system.slice/sshd.service" gives
    // "/system.slice/sshd.service"; otherwise the last name=systemd line seen is kept, e.g.
    // "1:name=systemd:/user.slice/x.scope" gives "/user.slice/x.scope".
    std::optional<QStringView> legacy;
    for (QStringView line : text.split(u'\n')) {
        if (line.startsWith(u"0::"))
            return line.mid(3);
        const qsizetype first = line.indexOf(u':');
        // With no colon, or with only one, second ends up at -1, which is not above first, so the
        // line is skipped.
        const qsizetype second = first < 0 ? -1 : line.indexOf(u':', first + 1);
        if (second > first && line.sliced(first + 1, second - first - 1) == u"name=systemd")
            legacy = line.sliced(second + 1);
    }
    return legacy;
}

bool isDigits(QStringView text)
{
    // Accepts ASCII digits only, so toUInt() and toULongLong() never see a sign, a space or
    // another numeral; empty text is rejected.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The TCP port of a socket unit's listen address: "0.0.0.0:22", "[::]:22" or a bare "22". None for a path, an
// abstract name or a vsock address, which are listed as "Stream" too.
std::optional<quint16> portOfListen(QStringView address)
{
    QStringView digits = address;
    // Bracketed IPv6 puts the port after "]:", e.g. "[::1]:631" gives 631; a bracket with no "]:"
    // has no port.
    if (address.startsWith(u'[')) {
        const qsizetype close = address.indexOf(u"]:");
        if (close < 0)
            return std::nullopt;
        digits = address.sliced(close + 2);
    } else if (const qsizetype colon = address.lastIndexOf(u':'); colon >= 0) {
        const QStringView host = address.first(colon);
        if (host.isEmpty() || !std::all_of(host.begin(), host.end(), [](QChar c) {
                return c == u'.' || (c >= u'0' && c <= u'9');
            })) {
            return std::nullopt;
        }
        digits = address.sliced(colon + 1);
    }
    if (!isDigits(digits))
        return std::nullopt;
    bool ok = false;
    const uint port = digits.toUInt(&ok);
    // 0 and values above 65535, e.g. 70000, are rejected, and so is a digit string too long to
    // convert, through ok.
    if (!ok || port == 0 || port > std::numeric_limits<quint16>::max())
        return std::nullopt;
    return static_cast<quint16>(port);
}

// Keeps three of the ten fields that ListUnitsByPatterns reports for each unit.
struct ListedUnit
{
    QString name;
    QString activeState;
    QString objectPath;
};

// ListUnitsByPatterns' a(ssssssouso), read by hand: the type is registered with no one's D-Bus type system.
std::optional<QList<ListedUnit>> listedUnits(const QVariant &value)
{
    // Anything other than a QDBusArgument with exactly this signature gives none rather than
    // misread fields.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(ssssssouso)")
        return std::nullopt;
    QList<ListedUnit> units;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name, description, loadState, activeState, subState, following, jobType;
        QDBusObjectPath path, jobPath;
        uint jobId = 0;
        argument.beginStructure();
        // All ten fields are read in order, used or not, so the argument is positioned at the next
        // structure.
        argument >> name >> description >> loadState >> activeState >> subState >> following >> path >> jobId
            >> jobType >> jobPath;
        argument.endStructure();
        units.append(ListedUnit{name, activeState, path.path()});
    }
    argument.endArray();
    return units;
}

// A socket unit's Listen property, a(ss): type ("Stream", "Datagram", ...) and address.
std::optional<QList<std::pair<QString, QString>>> listens(const QVariant &value)
{
    // The same shape checks as listedUnits(), here for a(ss).
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(ss)")
        return std::nullopt;
    QList<std::pair<QString, QString>> entries;
    argument.beginArray();
    while (!argument.atEnd()) {
        std::pair<QString, QString> entry;
        argument.beginStructure();
        argument >> entry.first >> entry.second;
        argument.endStructure();
        entries.append(std::move(entry));
    }
    argument.endArray();
    return entries;
}

} // namespace

SystemdUnit::Kind SystemdUnit::kindOfName(QStringView name)
{
    // Decided by suffix alone, e.g. "foo.mount" is Other.
    if (name.endsWith(u".service"))
        return Kind::Service;
    if (name.endsWith(u".socket"))
        return Kind::Socket;
    if (name.endsWith(u".scope"))
        return Kind::Scope;
    return Kind::Other;
}

bool SystemdUnit::isContainerEngine(QStringView name)
{
    static constexpr std::array<QStringView, 7> engines{u"docker.service", u"docker.socket", u"containerd.service",
                                                        u"podman.service", u"podman.socket",
                                                        u"snap.docker.dockerd.service", u"cri-docker.service"};
    // Exact, case-sensitive match against these seven names only; an instance unit or any other
    // name is not recognised.
    return std::find(engines.begin(), engines.end(), name) != engines.end();
}

SystemdUnits::SystemdUnits(QDBusConnection userBus, QDBusConnection systemBus, QString procRoot, QObject *parent)
    : QObject(parent)
    , m_userBus(std::move(userBus))
    , m_systemBus(std::move(systemBus))
    , m_procRoot(std::move(procRoot))
{
}

std::optional<SystemdUnit::Bus> SystemdUnits::busOfCgroup(QStringView cgroupText, uid_t ownUid)
{
    const std::optional<QStringView> path = systemdCgroupPath(cgroupText);
    // Only an absolute path is examined; a missing or relative path gives none.
    if (!path || !path->startsWith(u'/'))
        return std::nullopt;
    // The user's manager runs as user@<uid>.service; what it starts lies below it.
    const QStringView prefix = u"user@";
    const QStringView suffix = u".service";
    for (QStringView component : path->split(u'/', Qt::SkipEmptyParts)) {
        if (!component.startsWith(prefix) || !component.endsWith(suffix))
            continue;
        const QStringView digits = component.sliced(prefix.size(), component.size() - prefix.size() - suffix.size());
        bool ok = isDigits(digits);
        const qulonglong uid = ok ? digits.toULongLong(&ok) : 0;
        if (!ok)
            continue;
        if (uid == ownUid)
            return SystemdUnit::Bus::User;
        return std::nullopt;
    }
    return SystemdUnit::Bus::System;
}

QDBusConnection SystemdUnits::connection(SystemdUnit::Bus bus) const
{
    return bus == SystemdUnit::Bus::User ? m_userBus : m_systemBus;
}

void SystemdUnits::logOnce(const QString &kind, const QString &line)
{
    // Keys compare exactly, so callers fold the bus or error name into the kind to log one line
    // per distinct failure instead of one in all.
    if (m_loggedFailures.contains(kind))
        return;
    m_loggedFailures.insert(kind);
    Log::write(line);
}

QCoro::Task<std::optional<SystemdUnit>> SystemdUnits::unitOfPid(qint64 pid)
{
    // The manager reads pid 0 as the caller: that would name Kestrum's own unit.
    if (pid <= 0 || pid > std::numeric_limits<uint>::max())
        co_return std::nullopt;
    const auto failed = [this, pid](const QString &kind, const QString &why) {
        logOnce(kind, QStringLiteral("⚠️ No systemd unit for PID %1: %2").arg(pid).arg(why));
    };

    // The cgroup file is read below m_procRoot, e.g. <procRoot>/1234/cgroup for PID 1234.
    QFile cgroup(QDir(m_procRoot).filePath(QStringLiteral("%1/cgroup").arg(pid)));
    if (!cgroup.open(QIODevice::ReadOnly)) {
        failed(QStringLiteral("cgroup"), QStringLiteral("cannot read its cgroup (%1)").arg(cgroup.errorString()));
        co_return std::nullopt;
    }
    // getuid() is compared with the uid of a user@ component, so only this user's own manager
    // counts as reachable.
    const std::optional<SystemdUnit::Bus> bus = busOfCgroup(QString::fromUtf8(cgroup.readAll()), getuid());
    if (!bus) {
        failed(QStringLiteral("foreign"), QStringLiteral("it belongs to no manager this user can reach"));
        co_return std::nullopt;
    }

    QDBusMessage getUnit =
        QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("GetUnitByPID"));
    // GetUnitByPID takes a 32-bit unsigned PID; the range check above keeps this cast exact.
    getUnit << uint(pid);
    co_return co_await loadUnit(*bus, getUnit, QStringLiteral("PID %1").arg(pid));
}

QCoro::Task<std::optional<SystemdUnit>> SystemdUnits::unitNamed(QString name, SystemdUnit::Bus bus)
{
    // Names without a service, socket or scope suffix are not looked up at all.
    if (SystemdUnit::kindOfName(name) == SystemdUnit::Kind::Other)
        co_return std::nullopt;
    QDBusMessage getUnit =
        QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("GetUnit"));
    getUnit << name;
    co_return co_await loadUnit(bus, getUnit, name);
}

QCoro::Task<std::optional<SystemdUnit>> SystemdUnits::unitOfControlGroup(QString path, SystemdUnit::Bus bus)
{
    // GetUnitByControlGroup is asked about absolute cgroup paths only.
    if (!path.startsWith(u'/'))
        co_return std::nullopt;
    QDBusMessage getUnit = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                                          QStringLiteral("GetUnitByControlGroup"));
    getUnit << path;
    co_return co_await loadUnit(bus, getUnit, QStringLiteral("cgroup %1").arg(path));
}

QCoro::Task<std::optional<SystemdUnit>> SystemdUnits::socketUnitListeningOn(SystemdUnit::Bus bus, quint16 port)
{
    const auto failed = [this, bus, port](const QString &kind, const QString &why) {
        logOnce(busName(bus) + QStringLiteral(" socket ") + kind,
                QStringLiteral("⚠️ No systemd socket unit for port %1: %2").arg(port).arg(why));
    };
    // The coroutine may outlive this object across each await; self turns null then, and each
    // resume checks it before any member is used.
    QPointer<SystemdUnits> self(this);
    const QDBusConnection managerBus = connection(bus);
    if (!managerBus.isConnected()) {
        failed(QStringLiteral("no bus"),
               QStringLiteral("no %1 bus (%2)").arg(busName(bus), managerBus.lastError().message()));
        co_return std::nullopt;
    }
    // An inactive socket unit has closed its sockets.
    QDBusMessage list =
        QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("ListUnitsByPatterns"));
    // The manager filters the listing: the first list holds states, the second unit name patterns.
    list << QStringList{QStringLiteral("active")} << QStringList{QStringLiteral("*.socket")};
    const QDBusMessage listReply = co_await call(managerBus, list);
    if (!self)
        co_return std::nullopt;
    if (listReply.type() != QDBusMessage::ReplyMessage) {
        failed(listReply.errorName(), QStringLiteral("the %1 manager says %2").arg(busName(bus), reason(listReply)));
        co_return std::nullopt;
    }
    // Shape errors are logged under a fixed kind, while bus errors use the error name, so each
    // distinct error name gets its own line.
    const std::optional<QList<ListedUnit>> sockets = listedUnits(listReply.arguments().value(0));
    if (!sockets) {
        failed(QStringLiteral("list"), QStringLiteral("the %1 manager listed its units as %2")
                                           .arg(busName(bus), listReply.signature()));
        co_return std::nullopt;
    }

    for (const ListedUnit &socket : *sockets) {
        // Rechecks the suffix and skips units with no object path, which cannot be asked for
        // properties.
        if (SystemdUnit::kindOfName(socket.name) != SystemdUnit::Kind::Socket || socket.objectPath.isEmpty())
            continue;
        QDBusMessage get =
            QDBusMessage::createMethodCall(service, socket.objectPath, propertiesInterface, QStringLiteral("Get"));
        get << socketInterface << QStringLiteral("Listen");
        const QDBusMessage reply = co_await call(managerBus, get);
        if (!self)
            co_return std::nullopt;
        // One unit that went away meanwhile does not hide the others.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            failed(QStringLiteral("listen ") + reply.errorName(),
                   QStringLiteral("its unit %1 does not answer: %2").arg(socket.objectPath, reason(reply)));
            continue;
        }
        // Get returns the property wrapped in a D-Bus variant, which is unwrapped before the shape
        // check.
        const auto entries = listens(qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant());
        if (!entries) {
            failed(QStringLiteral("listen shape"),
                   QStringLiteral("its unit %1 gave Listen in another form").arg(socket.objectPath));
            continue;
        }
        // Only Stream entries count, and portOfListen() gives none for addresses other than TCP,
        // which never equals port; e.g. Stream "[::]:22" matches port 22.
        const bool listensOnPort = std::any_of(entries->cbegin(), entries->cend(), [port](const auto &entry) {
            return entry.first == u"Stream" && portOfListen(entry.second) == port;
        });
        if (!listensOnPort)
            continue;
        // The first match in the manager's listing order is returned; triggeringSockets stays
        // empty for a socket unit.
        SystemdUnit unit;
        unit.name = socket.name;
        unit.objectPath = socket.objectPath;
        unit.bus = bus;
        unit.kind = SystemdUnit::Kind::Socket;
        unit.activeState = socket.activeState;
        co_return unit;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<SystemdUnit>> SystemdUnits::loadUnit(SystemdUnit::Bus bus, QDBusMessage getUnit,
                                                               QString subject)
{
    // subject only labels the log line; kinds carry the bus name, so the user and system managers
    // log their failures apart.
    const auto failed = [this, subject](const QString &kind, const QString &why) {
        logOnce(kind, QStringLiteral("⚠️ No systemd unit for %1: %2").arg(subject, why));
    };
    QPointer<SystemdUnits> self(this);
    const QDBusConnection managerBus = connection(bus);
    if (!managerBus.isConnected()) {
        failed(busName(bus) + QStringLiteral(" no bus"),
               QStringLiteral("no %1 bus (%2)").arg(busName(bus), managerBus.lastError().message()));
        co_return std::nullopt;
    }
    // The caller's message picks the method and argument; each of the three methods answers with
    // one object path.
    const QDBusMessage unitReply = co_await call(managerBus, getUnit);
    if (!self)
        co_return std::nullopt;
    if (unitReply.type() != QDBusMessage::ReplyMessage) {
        failed(busName(bus) + u' ' + unitReply.errorName(),
               QStringLiteral("the %1 manager says %2").arg(busName(bus), reason(unitReply)));
        co_return std::nullopt;
    }
    const QString objectPath = qdbus_cast<QDBusObjectPath>(unitReply.arguments().value(0)).path();
    if (objectPath.isEmpty()) {
        failed(busName(bus) + QStringLiteral(" no path"),
               QStringLiteral("the %1 manager gave no unit object").arg(busName(bus)));
        co_return std::nullopt;
    }

    // GetAll on the Unit interface answers with a map from property name to value.
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(service, objectPath, propertiesInterface, QStringLiteral("GetAll"));
    getAll << unitInterface;
    const QDBusMessage propertiesReply = co_await call(managerBus, getAll);
    if (!self)
        co_return std::nullopt;
    if (propertiesReply.type() != QDBusMessage::ReplyMessage) {
        failed(busName(bus) + QStringLiteral(" properties ") + propertiesReply.errorName(),
               QStringLiteral("its unit %1 does not answer: %2").arg(objectPath, reason(propertiesReply)));
        co_return std::nullopt;
    }
    const QVariantMap properties = qdbus_cast<QVariantMap>(propertiesReply.arguments().value(0));
    SystemdUnit unit;
    unit.name = properties.value(QStringLiteral("Id")).toString();
    // A missing Id reads as empty and fails the lookup.
    if (unit.name.isEmpty()) {
        failed(busName(bus) + QStringLiteral(" no id"), QStringLiteral("its unit %1 has no name").arg(objectPath));
        co_return std::nullopt;
    }
    unit.objectPath = objectPath;
    unit.bus = bus;
    // kind comes from the Id's suffix, so any unit that is not a service, socket or scope becomes
    // Other, which stopUnit() refuses.
    unit.kind = SystemdUnit::kindOfName(unit.name);
    unit.activeState = properties.value(QStringLiteral("ActiveState")).toString();
    // Only socket triggers of a service are kept, so stopUnit() can stop them together with the
    // service.
    if (unit.kind == SystemdUnit::Kind::Service) {
        const QStringList triggers = qdbus_cast<QStringList>(properties.value(QStringLiteral("TriggeredBy")));
        for (const QString &trigger : triggers) {
            if (SystemdUnit::kindOfName(trigger) == SystemdUnit::Kind::Socket)
                unit.triggeringSockets.append(trigger);
        }
    }
    co_return unit;
}

QCoro::Task<UnitStopResult> SystemdUnits::stopUnit(const SystemdUnit &unit)
{
    // A scope holds a login session or whatever a user started by hand; other kinds (mounts, swaps, slices)
    // are never what a listening process is stopped for.
    if (unit.kind == SystemdUnit::Kind::Scope) {
        co_return UnitStopResult{UnitStopResult::Outcome::Refused,
                                 QStringLiteral("%1 is a scope: stopping it would end all it holds").arg(unit.name)};
    }
    if (unit.kind != SystemdUnit::Kind::Service && unit.kind != SystemdUnit::Kind::Socket) {
        co_return UnitStopResult{UnitStopResult::Outcome::Refused,
                                 QStringLiteral("%1 is not a service or a socket").arg(unit.name)};
    }
    // Copies: the unit and this object may be gone when a call returns.
    const QDBusConnection bus = connection(unit.bus);
    // Interactive authorization applies only to the system manager and only when m_interactive is
    // set.
    const bool interactive = unit.bus == SystemdUnit::Bus::System && m_interactive;
    // Triggering sockets come first and the unit itself last, so socket activation cannot start
    // the service again after it stops.
    QStringList names = unit.kind == SystemdUnit::Kind::Service ? unit.triggeringSockets : QStringList();
    names.append(unit.name);
    for (const QString &name : std::as_const(names)) {
        QDBusMessage stop =
            QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("StopUnit"));
        // "replace" is the job mode: the stop job replaces any job already queued for the unit.
        stop << name << QStringLiteral("replace");
        // Lets polkit ask the user for a system unit instead of refusing at once.
        stop.setInteractiveAuthorizationAllowed(interactive);
        // An interactive call waits up to 120 seconds for a polkit prompt; -1 keeps D-Bus's
        // default timeout.
        const QDBusMessage reply = co_await call(bus, stop, interactive ? interactiveTimeoutMs : -1);
        if (reply.type() == QDBusMessage::ReplyMessage)
            continue;
        // The first failure ends the loop and leaves sockets stopped before it stopped; the result
        // text prefers the error message over its name.
        const QString message = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        // A denial by policy or polkit is Refused; any other error, a timeout included, is Failed.
        co_return UnitStopResult{isRefusal(reply.errorName()) ? UnitStopResult::Outcome::Refused
                                                              : UnitStopResult::Outcome::Failed,
                                 message};
    }
    // Reached only when every StopUnit call got a normal reply.
    co_return UnitStopResult{UnitStopResult::Outcome::Stopped, {}};
}
