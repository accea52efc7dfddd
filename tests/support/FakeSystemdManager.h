/*
 * Plays systemd's manager on D-Bus. A test fills the units, pids, cgroups and refusals through the
 * public setters, then calls publish. Every call on the manager path or a unit path then reaches
 * handleMessage. It routes Manager methods by member and signature, and Properties calls by object
 * path, and sends each reply itself. State lives in hashes keyed by unit name, pid and cgroup
 * path. StopUnit marks a unit inactive, so later listings and property reads see it. Every lookup
 * is also appended to a public record the test inspects afterwards.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <optional>

// One entry of a socket unit's Listen property: ("Stream", "0.0.0.0:22").
struct FakeSocketListen
{
    QString type;
    QString address;

    // Compares both fields, so lists of listens compare by value in test checks.
    friend bool operator==(const FakeSocketListen &, const FakeSocketListen &) = default;
    friend QDBusArgument &operator<<(QDBusArgument &argument, const FakeSocketListen &listen)
    {
        // Each entry goes out as one (ss) struct, so a listen list has the signature a(ss).
        argument.beginStructure();
        argument << listen.type << listen.address;
        argument.endStructure();
        return argument;
    }
    friend const QDBusArgument &operator>>(const QDBusArgument &argument, FakeSocketListen &listen)
    {
        // Reads the fields in the same order that operator<< writes them; the two must stay in
        // step.
        argument.beginStructure();
        argument >> listen.type >> listen.address;
        argument.endStructure();
        return argument;
    }
};

// One row of ListUnitsByPatterns' answer, a(ssssssouso).
struct FakeListedUnit
{
    QString name;
    QString description;
    QString loadState;
    QString activeState;
    QString subState;
    QString following;
    QDBusObjectPath objectPath;
    // Zero means no job is pending.
    uint jobId = 0;
    QString jobType;
    // A D-Bus object path may not be empty, so the listing sets "/" here when there is no job.
    QDBusObjectPath jobPath;

    friend QDBusArgument &operator<<(QDBusArgument &argument, const FakeListedUnit &unit)
    {
        argument.beginStructure();
        // This field order produces the signature a(ssssssouso); reordering the fields would
        // change it.
        argument << unit.name << unit.description << unit.loadState << unit.activeState << unit.subState
                 << unit.following << unit.objectPath << unit.jobId << unit.jobType << unit.jobPath;
        argument.endStructure();
        return argument;
    }
    friend const QDBusArgument &operator>>(const QDBusArgument &argument, FakeListedUnit &unit)
    {
        argument.beginStructure();
        argument >> unit.name >> unit.description >> unit.loadState >> unit.activeState >> unit.subState
            >> unit.following >> unit.objectPath >> unit.jobId >> unit.jobType >> unit.jobPath;
        argument.endStructure();
        return argument;
    }
};

// Lets QVariant hold both types. The constructor adds their D-Bus marshalling.
Q_DECLARE_METATYPE(FakeSocketListen)
Q_DECLARE_METATYPE(FakeListedUnit)

// systemd's manager as far as Kestrum asks it: GetUnitByPID for the pids a test registers, GetUnit,
// GetUnitByControlGroup (each unit's cgroup as the test places it),
// ListUnitsByPatterns, unit objects with Id, ActiveState and TriggeredBy (and a socket unit's Listen) behind
// org.freedesktop.DBus.Properties, and StopUnit, which it records and may refuse. Exported under
// org.freedesktop.systemd1 on a bus of the test's own.
class FakeSystemdManager : public QDBusVirtualObject
{
public:
    // Recorded for every StopUnit call before any check, so refused or invalid calls appear too.
    struct StopCall
    {
        QString name;
        QString mode;
        // Copied from the message's interactive-authorization flag.
        bool interactive = false; // the caller let polkit ask the user
    };
    using Listen = FakeSocketListen;
    using ListedUnit = FakeListedUnit;

    void addUnit(const QString &name, const QString &activeState = QStringLiteral("active"),
                 const QStringList &triggeredBy = {})
    {
        // Replaces any unit of the same name, together with its state and listens.
        m_units.insert(name, Unit{activeState, triggeredBy, {}});
        // Adds the default cgroup only when no path maps to the unit yet. A path set earlier by
        // setControlGroup therefore survives; for example, "a.service" otherwise gets
        // "/system.slice/a.service".
        if (!m_cgroups.values().contains(name))
            m_cgroups.insert(defaultControlGroup(name), name);
    }
    // Where the unit's cgroup is; a unit added without it sits in the system slice ("/system.slice/<name>").
    void setControlGroup(const QString &unitName, const QString &path)
    {
        // Removes every path the unit had, so it ends with this single cgroup. If another unit
        // held the same path, the insert hands the path to this unit.
        m_cgroups.removeIf([&](const auto it) { return it.value() == unitName; });
        m_cgroups.insert(path, unitName);
    }
    // A .socket unit with its Listen entries; ListUnitsByPatterns lists it by its state.
    void addSocketUnit(const QString &name, const QList<Listen> &listens,
                       const QString &activeState = QStringLiteral("active"))
    {
        m_units.insert(name, Unit{activeState, {}, listens});
        if (!m_cgroups.values().contains(name))
            m_cgroups.insert(defaultControlGroup(name), name);
    }
    // The unit need not exist: GetUnitByPID answers its path all the same. A second call for the
    // same pid replaces the first.
    void addPid(qint64 pid, const QString &unitName) { m_pids.insert(pid, unitName); }
    // Any call of this manager method answers with this error.
    void refuseMethod(const QString &member, const QString &errorName, const QString &message)
    {
        // Checked in handleMessage before the member or signature is looked at, so it overrides
        // every other answer. This refusal never looks at interactivity.
        m_refusedMethods.insert(member, Refusal{errorName, message, false});
    }
    // StopUnit on this unit answers with this error; with `unlessInteractive` only when the caller did not
    // allow interactive authorization, as polkit's "auth_admin" does.
    void refuseStop(const QString &unitName, const QString &errorName, const QString &message,
                    bool unlessInteractive = false)
    {
        // Checked in stopUnit before the unit's existence and the job mode.
        m_refusals.insert(unitName, Refusal{errorName, message, unlessInteractive});
    }
    // An unknown unit gives an empty string.
    [[nodiscard]] QString activeState(const QString &unitName) const { return m_units.value(unitName).activeState; }

    FakeSystemdManager()
    {
        // Registers the D-Bus types, which the Listen property and the listing replies need in
        // order to be sent.
        qDBusRegisterMetaType<Listen>();
        qDBusRegisterMetaType<QList<Listen>>();
        qDBusRegisterMetaType<ListedUnit>();
        qDBusRegisterMetaType<QList<ListedUnit>>();
    }
    // Gives the name up, so the bus has no manager until another one publishes.
    ~FakeSystemdManager() override
    {
        // m_connection is set only by publish; a manager never published has nothing to give up.
        if (!m_connection)
            return;
        m_connection->unregisterService(QStringLiteral("org.freedesktop.systemd1"));
        // UnregisterTree also removes every unit path below the manager's path.
        m_connection->unregisterObject(QStringLiteral("/org/freedesktop/systemd1"), QDBusConnection::UnregisterTree);
    }
    FakeSystemdManager(const FakeSystemdManager &) = delete;
    FakeSystemdManager &operator=(const FakeSystemdManager &) = delete;

    // Takes the manager's name and objects on `connection`; false when it could not.
    bool publish(QDBusConnection connection)
    {
        // Stored before registering, so the destructor unregisters even when a registration here
        // failed.
        m_connection = connection;
        // SubPath passes calls for any path below the manager's path to this object, including the
        // unit paths that objectPath builds.
        return connection.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), this,
                                                QDBusConnection::SubPath)
               && connection.registerService(QStringLiteral("org.freedesktop.systemd1"));
    }

    // The unit's object path as systemd names it: every byte but [A-Za-z0-9] (and a leading digit) as _xx.
    static QString objectPath(const QString &unitName)
    {
        QString label;
        const QByteArray bytes = unitName.toUtf8();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            const bool digit = c >= '0' && c <= '9';
            // A digit is kept only after the first byte; letters always are.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digit && i > 0))
                label += QLatin1Char(c);
            else
                label += QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
        }
        // An empty name still gives a valid path, ending in "_".
        return QStringLiteral("/org/freedesktop/systemd1/unit/") + (label.isEmpty() ? QStringLiteral("_") : label);
    }

    // Appended before the lookup, including pids that no unit claims.
    QList<qint64> askedPids;
    // Appended before validation, including paths rejected for not starting with "/".
    QStringList askedControlGroups;
    QList<StopCall> stopCalls;
    QList<QStringList> listedPatterns; // the patterns of each ListUnitsByPatterns call
    QStringList askedListens;          // the units whose Listen was read

    // Returns no introspection data; callers must already know the interfaces.
    QString introspect(const QString &) const override { return {}; }

    // Answers every call itself, errors included, and returns whether the reply was sent.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QDBusConnection bus(connection);
        const QString member = message.member();
        const QList<QVariant> arguments = message.arguments();
        if (message.path() == QStringLiteral("/org/freedesktop/systemd1")
            && message.interface() == QStringLiteral("org.freedesktop.systemd1.Manager")) {
            // A method refusal wins over everything else, whatever the call's arguments.
            if (const auto refusal = m_refusedMethods.constFind(member); refusal != m_refusedMethods.cend())
                return bus.send(message.createErrorReply(refusal->errorName, refusal->message));
            // Each member is matched only with its expected signature; a call with other argument
            // types ends in UnknownMethod.
            if (member == QStringLiteral("GetUnitByPID") && message.signature() == QStringLiteral("u")) {
                // The pid arrives as a uint and is widened to match the qint64 keys of m_pids.
                const qint64 pid = arguments.value(0).toUInt();
                askedPids.append(pid);
                if (!m_pids.contains(pid)) {
                    return bus.send(message.createErrorReply(
                        QStringLiteral("org.freedesktop.systemd1.NoUnitForPID"),
                        QStringLiteral("PID %1 does not belong to any loaded unit.").arg(pid)));
                }
                return bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(objectPath(m_pids[pid])))));
            }
            if (member == QStringLiteral("GetUnitByControlGroup") && message.signature() == QStringLiteral("s"))
                return bus.send(unitByControlGroup(message));
            // Only known units answer: those added, or "-.slice" once a cgroup lookup has created
            // it.
            if (member == QStringLiteral("GetUnit") && message.signature() == QStringLiteral("s")) {
                const QString name = arguments.value(0).toString();
                if (!m_units.contains(name)) {
                    return bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                                             QStringLiteral("Unit %1 not loaded.").arg(name)));
                }
                return bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(objectPath(name)))));
            }
            if (member == QStringLiteral("StopUnit") && message.signature() == QStringLiteral("ss"))
                return bus.send(stopUnit(message));
            if (member == QStringLiteral("ListUnitsByPatterns") && message.signature() == QStringLiteral("asas"))
                return bus.send(listUnitsByPatterns(message));
        }
        // Answered on any path; properties() works out the unit from that path. The manager path
        // itself matches no unit, so it gets UnknownObject.
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties"))
            return bus.send(properties(message));
        // Also reached by Manager members sent with an unexpected signature.
        return bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("Unknown method %1").arg(member)));
    }

private:
    struct Unit
    {
        QString activeState;
        QStringList triggeredBy;
        // Empty for every unit not added through addSocketUnit.
        QList<Listen> listens; // a socket unit's
    };
    struct Refusal
    {
        QString errorName;
        QString message;
        // When true, the refusal applies only if the caller did not allow interactive
        // authorization.
        bool unlessInteractive = false;
    };

    static QString defaultControlGroup(const QString &unitName)
    {
        // A slice sits at the root, for example "/user.slice"; any other unit sits under
        // "/system.slice/".
        return unitName.endsWith(QStringLiteral(".slice")) ? QStringLiteral("/") + unitName
                                                           : QStringLiteral("/system.slice/") + unitName;
    }

    // As systemd answers: the unit whose cgroup is the path or its nearest parent, the root slice at the top.
    // A path below a scope or a delegated subtree gives that unit, whatever the path names further down.
    QDBusMessage unitByControlGroup(const QDBusMessage &message)
    {
        QString path = message.arguments().value(0).toString();
        askedControlGroups.append(path);
        // Only absolute paths are looked up; anything else gets NoSuchUnit.
        if (!path.startsWith(u'/')) {
            return message.createErrorReply(
                QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                QStringLiteral("Control group '%1' is not valid or not managed by this instance").arg(path));
        }
        // Walks up one level at a time. "/system.slice/a.service/sub" misses, then
        // "/system.slice/a.service" finds a.service. "/x" is cut to "" and ends the loop. "/" is
        // never looked up.
        while (path.size() > 1) {
            if (const auto unit = m_cgroups.constFind(path); unit != m_cgroups.cend())
                return message.createReply(QVariant::fromValue(QDBusObjectPath(objectPath(*unit))));
            path.truncate(path.lastIndexOf(u'/'));
        }
        // Creates the root slice on demand, so a later GetUnit or property read of the returned
        // path finds it.
        if (!m_units.contains(QStringLiteral("-.slice")))
            m_units.insert(QStringLiteral("-.slice"), Unit{QStringLiteral("active"), {}, {}});
        return message.createReply(QVariant::fromValue(QDBusObjectPath(objectPath(QStringLiteral("-.slice")))));
    }

    QDBusMessage stopUnit(const QDBusMessage &message)
    {
        const QString name = message.arguments().value(0).toString();
        const QString mode = message.arguments().value(1).toString();
        stopCalls.append({name, mode, message.isInteractiveAuthorizationAllowed()});
        if (const auto refusal = m_refusals.constFind(name); refusal != m_refusals.cend()) {
            // With unlessInteractive set, a caller that allows interaction gets past the refusal
            // and goes on to the normal checks.
            if (!refusal->unlessInteractive || !message.isInteractiveAuthorizationAllowed())
                return message.createErrorReply(refusal->errorName, refusal->message);
        }
        if (!m_units.contains(name)) {
            return message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                            QStringLiteral("Unit %1 not loaded.").arg(name));
        }
        // Any mode outside this list gets InvalidArgs, after the refusal and unit checks.
        static const QStringList modes{QStringLiteral("replace"), QStringLiteral("fail"),
                                       QStringLiteral("isolate"), QStringLiteral("ignore-dependencies"),
                                       QStringLiteral("ignore-requirements")};
        if (!modes.contains(mode)) {
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                            QStringLiteral("Job mode %1 invalid").arg(mode));
        }
        // The unit turns inactive at once, with no real job behind it. Job paths count up from 1
        // across all calls.
        m_units[name].activeState = QStringLiteral("inactive");
        return message.createReply(
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(++m_jobs))));
    }

    // As systemd matches: a state against the load, active or sub state, a pattern as a shell glob; an empty
    // list matches all. Sorted by name, so a test knows which comes first.
    QDBusMessage listUnitsByPatterns(const QDBusMessage &message)
    {
        // qdbus_cast turns the incoming string arrays into lists, whichever form the arguments
        // arrived in.
        const QStringList states = qdbus_cast<QStringList>(message.arguments().value(0));
        const QStringList patterns = qdbus_cast<QStringList>(message.arguments().value(1));
        listedPatterns.append(patterns);
        QStringList names = m_units.keys();
        // QHash order is arbitrary, so the rows are sorted by name.
        std::sort(names.begin(), names.end());
        QList<ListedUnit> listed;
        for (const QString &name : std::as_const(names)) {
            const Unit &unit = m_units[name];
            // The sub state is derived: a unit not active is "dead", an active .socket is
            // "listening", and any other active unit is "running".
            const QString subState = unit.activeState != QStringLiteral("active") ? QStringLiteral("dead")
                                     : name.endsWith(QStringLiteral(".socket"))   ? QStringLiteral("listening")
                                                                                  : QStringLiteral("running");
            const QStringList unitStates{QStringLiteral("loaded"), unit.activeState, subState};
            // A unit is kept if any requested state equals its load, active or sub state. For
            // example, ["listening"] keeps only the active socket units.
            if (!states.isEmpty() && std::none_of(states.cbegin(), states.cend(), [&](const QString &state) {
                    return unitStates.contains(state);
                })) {
                continue;
            }
            if (!patterns.isEmpty() && std::none_of(patterns.cbegin(), patterns.cend(), [&](const QString &pattern) {
                    // The glob must match the whole name, so "*.socket" matches "a.socket" but not
                    // "a.socket.d".
                    const QRegularExpression glob(QRegularExpression::wildcardToRegularExpression(pattern));
                    return glob.match(name).hasMatch();
                })) {
                continue;
            }
            ListedUnit row;
            row.name = name;
            // The description is the unit's name; the fake keeps no other text.
            row.description = name;
            row.loadState = QStringLiteral("loaded");
            row.activeState = unit.activeState;
            row.subState = subState;
            row.objectPath = QDBusObjectPath(objectPath(name));
            row.jobPath = QDBusObjectPath(QStringLiteral("/"));
            listed.append(row);
        }
        return message.createReply(QVariant::fromValue(listed));
    }

    QDBusMessage properties(const QDBusMessage &message)
    {
        QString unitName;
        // Finds the unit by building each unit's object path and comparing it with the message
        // path.
        for (auto unit = m_units.cbegin(); unit != m_units.cend(); ++unit) {
            if (objectPath(unit.key()) == message.path())
                unitName = unit.key();
        }
        if (unitName.isEmpty()) {
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                            QStringLiteral("Unknown object '%1'.").arg(message.path()));
        }
        // The interface is the first argument for both Get and GetAll.
        const QString interface = message.arguments().value(0).toString();
        const Unit &unit = m_units[unitName];
        QVariantMap values;
        if (interface == QStringLiteral("org.freedesktop.systemd1.Unit")) {
            values = {{QStringLiteral("Id"), unitName},
                      {QStringLiteral("Names"), QStringList{unitName}},
                      {QStringLiteral("LoadState"), QStringLiteral("loaded")},
                      {QStringLiteral("ActiveState"), unit.activeState},
                      {QStringLiteral("TriggeredBy"), unit.triggeredBy}};
        } else if (interface == QStringLiteral("org.freedesktop.systemd1.Socket")
                   && unitName.endsWith(QStringLiteral(".socket"))) {
            // Recorded once the interface and unit are known, before the member and signature are
            // checked.
            askedListens.append(unitName);
            values = {{QStringLiteral("Listen"), QVariant::fromValue(unit.listens)}};
        } else {
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                            QStringLiteral("Unknown interface"));
        }
        // GetAll sends the whole map, which goes out as a{sv}.
        if (message.member() == QStringLiteral("GetAll") && message.signature() == QStringLiteral("s"))
            return message.createReply(QVariant::fromValue(values));
        if (message.member() == QStringLiteral("Get") && message.signature() == QStringLiteral("ss")
            && values.contains(message.arguments().value(1).toString())) {
            // Wrapped in QDBusVariant so the value goes out as a D-Bus variant, as Get's reply
            // requires.
            return message.createReply(
                QVariant::fromValue(QDBusVariant(values.value(message.arguments().value(1).toString()))));
        }
        // Also the answer to Get for a property name missing from the map.
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                        QStringLiteral("Unknown property or method"));
    }

    // Empty until publish; the destructor uses it to find the bus to leave.
    std::optional<QDBusConnection> m_connection;
    QHash<QString, Unit> m_units;
    QHash<qint64, QString> m_pids;
    // Each unit has at most one path here; several paths never map to the same unit.
    QHash<QString, QString> m_cgroups; // unit by cgroup path
    QHash<QString, Refusal> m_refusals;
    QHash<QString, Refusal> m_refusedMethods;
    // The last job number handed out by StopUnit.
    int m_jobs = 0;
};
