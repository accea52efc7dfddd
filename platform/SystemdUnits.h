#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <sys/types.h>

#include <optional>

// A systemd unit that holds a process, as its manager reports it.
struct SystemdUnit
{
    enum class Bus { User, System };
    enum class Kind { Service, Socket, Scope, Other };

    QString name;        // "nginx.service"
    QString objectPath;  // the unit's object on its manager
    Bus bus = Bus::System;
    Kind kind = Kind::Other;
    QString activeState; // "active", "reloading", "inactive", "failed", "activating", "deactivating"
    QStringList triggeringSockets; // for a service: the .socket units that start it on demand

    [[nodiscard]] static Kind kindOfName(QStringView name);
    // A container engine's own unit (docker, containerd, podman): stopping it stops every container, so it is
    // never what a port is stopped through.
    [[nodiscard]] static bool isContainerEngine(QStringView name);

    friend bool operator==(const SystemdUnit &, const SystemdUnit &) = default;
};

struct UnitStopResult
{
    enum class Outcome { Stopped, Refused, Failed };
    Outcome outcome = Outcome::Failed;
    QString message; // the manager's (or our own) reason when not stopped
};

// systemd's managers over D-Bus: which unit holds a pid, and stopping a unit so its Restart= policy does not
// start the process again. The user's own manager answers on the session bus, the system's on the system bus.
class SystemdUnits : public QObject
{
    Q_OBJECT

public:
    // The buses are the user's session bus and the system bus unless a test gives its own; `procRoot` is where
    // the processes' cgroup files are read.
    explicit SystemdUnits(QDBusConnection userBus = QDBusConnection::sessionBus(),
                          QDBusConnection systemBus = QDBusConnection::systemBus(),
                          QString procRoot = QStringLiteral("/proc"), QObject *parent = nullptr);

    // The manager that owns a process with this /proc/{pid}/cgroup text: the user's when its cgroup lies under
    // user@<uid>.service of `ownUid`, none when under another user's manager (its bus is not ours to reach),
    // otherwise the system's.
    [[nodiscard]] static std::optional<SystemdUnit::Bus> busOfCgroup(QStringView cgroupText, uid_t ownUid);

    // The unit that holds `pid` (a .scope is returned as such), or none when it is in no unit or the manager
    // could not be asked.
    QCoro::Task<std::optional<SystemdUnit>> unitOfPid(qint64 pid);
    // The unit of that name on that bus's manager, for a process /proc does not show (its socket's cgroup names
    // the unit); none for a name that is no unit's, or when the manager could not be asked.
    QCoro::Task<std::optional<SystemdUnit>> unitNamed(QString name, SystemdUnit::Bus bus);
    // The unit the manager on `bus` says owns the cgroup at `path` (its whole v2 path): the deepest unit it
    // manages there, which below a scope or a delegated subtree is that scope, never a name read from the path.
    QCoro::Task<std::optional<SystemdUnit>> unitOfControlGroup(QString path, SystemdUnit::Bus bus);
    // The active socket unit that listens for TCP on `port`, for a port systemd itself holds while the unit's
    // service is not running (the manager's cgroup does not name the unit); none when no unit does, or when
    // the manager could not be asked.
    QCoro::Task<std::optional<SystemdUnit>> socketUnitListeningOn(SystemdUnit::Bus bus, quint16 port);

    // Stops the unit ("replace" mode); for a socket-activated service the sockets first, or a connection would
    // start it again. Never stops a scope or another kind that is not a service or socket. Stopped means the
    // manager queued the stop job. `unit` is read before the first wait, so a temporary may be passed.
    QCoro::Task<UnitStopResult> stopUnit(const SystemdUnit &unit);
    // Whether stopping a system unit may have polkit ask the user (on by default); off, it fails instead.
    void setInteractiveAuthorization(bool allowed) { m_interactive = allowed; }

private:
    [[nodiscard]] QDBusConnection connection(SystemdUnit::Bus bus) const;
    // Asks `getUnit` (which answers the unit's object path) and then the unit's properties.
    QCoro::Task<std::optional<SystemdUnit>> loadUnit(SystemdUnit::Bus bus, QDBusMessage getUnit, QString subject);
    void logOnce(const QString &kind, const QString &line);

    QDBusConnection m_userBus;
    QDBusConnection m_systemBus;
    QString m_procRoot;
    QSet<QString> m_loggedFailures;
    bool m_interactive = true;
};
