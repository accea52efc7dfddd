#pragma once

#include "core/PortInfo.h"
#include "platform/ProcessHandle.h"
#include "scanner/PortHolders.h"
#include "scanner/PortOwners.h"

#include <QObject>
#include <QString>

#include <QCoroTask>
#include <QSet>

#include <chrono>
#include <csignal>
#include <optional>
#include <vector>

class PortListModel;

// How one stop ended.
struct StopOutcome
{
    enum class Result {
        Stopped, // it ended on our signal
        Gone, // it had already ended, or its pid names another process now: nothing was signalled
        Refused, // the kernel refused the signal: another user's process
        StillRunning, // it outlived SIGKILL's wait
        NotAllowed, // not a process Kestrum may signal
        Failed, // the container engine or the unit's manager did not stop it
    };
    qint64 pid = 0;
    Result result = Result::Gone;
    QString owner; // who a refused process belongs to; empty when a unit's manager refused
    QString reason{}; // the engine's or manager's words for a stop it failed or refused
    // A command that stops it with the rights Kestrum lacks, for the user to run: "sudo kill {pid}", or the
    // unit's systemctl line. Empty where there is none.
    QString copyCommand{};
    // The signal it ended on; 0 where no signal of ours ended it (a container, a unit, a process already gone).
    int endedOn = 0;
    // For a stop of several processes, how each went.
    std::vector<StopOutcome> each{};

    [[nodiscard]] bool failed() const
    {
        return result == Result::Refused || result == Result::StillRunning || result == Result::NotAllowed
               || result == Result::Failed;
    }
};

// What the stopper is wired to besides the list and the owners. Left as they are, each is the real one; tests
// bring their own.
struct PortStopperSetup
{
    // Tests bring a kill program that only records its arguments, or turn pidfds off as where the kernel has none.
    Signalling signalling;
    // The first signal, and how long the process is given to end on it.
    int termSignal = SIGTERM;
    std::chrono::milliseconds termWait{800};
    // What follows a first signal that was not enough, 0 for nothing; tests bring a harmless one to see a process
    // outlive it.
    int forceSignal = SIGKILL;
    // When, after a stop, the port is looked at again: a supervisor may take it up once more.
    std::vector<std::chrono::milliseconds> freePortChecks{
        std::chrono::milliseconds(0), std::chrono::milliseconds(500), std::chrono::milliseconds(1500),
        std::chrono::milliseconds(3000)};
};

// Stops what holds a listed port: its process (SIGTERM, then SIGKILL), or the container or unit behind it, and
// reports what it did; what follows is the app's to connect. It reads the list to name the port a stop ended,
// and the owner table for what stands behind it.
class PortStopper : public QObject
{
    Q_OBJECT

public:
    PortStopper(const PortListModel &ports, PortOwners &owners, PortStopperSetup setup = {},
                QObject *parent = nullptr);
    ~PortStopper() override;

    // Stops the process; a listed process that is a container's proxy or a unit's stops the container or the
    // unit instead. Nothing is signalled once the pid no longer names the process that started at `startTime`
    // (it exited and the pid went to another program).
    void killProcess(qint64 pid, std::optional<quint64> startTime);
    // The listed port's process (or its container or unit), for a caller that shows how it went. Another user's
    // listener without a unit or container is refused at once, with the command that would stop it.
    [[nodiscard]] QCoro::Task<StopOutcome> stopPort(PortInfo port);
    // For another user's listener with no container or unit to stop instead, the refusal a stop would meet, with
    // the command that would do it; none for a port Kestrum can try to stop.
    [[nodiscard]] static std::optional<StopOutcome> foreignRefusal(const PortInfo &port, const PortOwner &owner);
    // Every listed process holding the port's socket, together, reported once: forked workers share it, and
    // the port is free only once all of them have ended. The outcome is the first failure, if any.
    [[nodiscard]] QCoro::Task<StopOutcome> stopAll(PortInfo port, QList<PortInfo> holders);

    // The most a stop waits for the process to end after the force signal.
    static constexpr std::chrono::milliseconds forceWait{2000};
    // How long a unit's process is waited for once its manager took the stop job, so the card tells of its end.
    static constexpr std::chrono::milliseconds unitStopWait{5000};
    // The last look at a port after a stop.
    [[nodiscard]] std::chrono::milliseconds lastFreePortCheck() const
    {
        return m_freePortChecks.empty() ? std::chrono::milliseconds(0) : m_freePortChecks.back();
    }

Q_SIGNALS:
    // A stop ended the process; what follows (counting, telling the user, the history) is the app's to
    // connect. portKilled follows for a process that was listed, with its port as listed. A stop that failed
    // reports neither.
    void processStopped(qint64 pid);
    // Sent before the first signal goes to pid: a port that closes now was closed by Kestrum.
    void stopping(qint64 pid);
    // The same for a listener whose pid /proc hides, by its port number.
    void stoppingPort(qint64 port);
    void portKilled(const PortInfo &port);
    // The kill changed what listens: the list is due a fresh scan, before killFinished.
    void rescanDue();
    // A stop has gone through all its steps, whatever came of it.
    void killFinished(qint64 pid);
    // After a stop, another process listens on the port again.
    void portStillInUse(const PortInfo &port, const PortHolder &holder);
    // The looks at the ports after pid's stop are over: each port still in use has been reported.
    void portsChecked(qint64 pid);

private:
    struct Target
    {
        qint64 pid = 0;
        std::optional<quint64> startTime;
    };
    // Stops the targets together and reports once, as pid, for `port` (none: the first listed port of pid). With
    // a container or unit as `owner`, that is stopped instead of the targets.
    QCoro::Task<StopOutcome> runStop(QList<Target> targets, qint64 pid, std::optional<PortInfo> port,
                                     PortOwner owner = {});
    QCoro::Task<StopOutcome> stopContainer(qint64 pid, PortOwner owner);
    QCoro::Task<StopOutcome> stopUnit(Target target, PortOwner owner, std::optional<PortInfo> port);
    // What stands behind pid's listed ports when it is more than the process.
    [[nodiscard]] PortOwner ownerOfPid(qint64 pid) const;
    // TERM, a wait for the end, then the force signal and another wait.
    QCoro::Task<StopOutcome> stopProcess(Target target);
    QCoro::Task<> checkPortsAreFree(qint64 pid, QList<PortInfo> ports, QSet<qint64> ended, QSet<qint64> listening);

    const PortListModel &m_ports;
    PortOwners &m_owners;
    Signalling m_signalling;
    int m_termSignal;
    std::chrono::milliseconds m_termWait;
    int m_forceSignal;
    std::vector<std::chrono::milliseconds> m_freePortChecks;
};
