#pragma once

#include <QString>
#include <QtGlobal>

#include <QCoroTask>

#include <chrono>
#include <optional>

// A pid Kestrum may act on (signal it, look up its folder): above 1, not this app, within the kernel's pid range.
// Anything else /bin/kill would read as a group, wrap to 32 bits (4294967295 is -1, every process) or turn on
// ourselves.
[[nodiscard]] bool isActionablePid(qint64 pid);

// How signals reach a process.
struct Signalling
{
    // Off: through the kill program, as where the kernel has no pidfds.
    bool usePidfd = true;
    QString killProgram = QStringLiteral("/bin/kill");
};

// One process, to signal and to wait for. Where the kernel has pidfds it is held by one: a signal reaches that
// process or none, even once its pid has gone to another program, and its end is awaited without polling.
// Elsewhere no descriptor is kept: the kill program signals it, and the start time is asked before each signal.
class ProcessHandle
{
public:
    enum class Failure {
        None,
        Gone, // no process has that pid any more
        Replaced, // the pid names another process than the one that started at the given time
    };
    struct Opened;
    // A handle on pid, once the pid is seen to name the process that started at `startTime` (none: any process).
    [[nodiscard]] static Opened open(qint64 pid, std::optional<quint64> startTime, const Signalling &how = {});

    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ~ProcessHandle();

    [[nodiscard]] qint64 pid() const { return m_pid; }
    // 0, or the errno: EPERM for another user's process, ESRCH for one that has ended or is no longer the one
    // the handle was opened on.
    [[nodiscard]] QCoro::Task<int> signal(int number) const;
    // true the moment the process has ended (a zombie, ended but not yet reaped by its parent, has), false once
    // `within` has passed with it still running. Resumes from the calling thread's event loop.
    [[nodiscard]] QCoro::Task<bool> ended(std::chrono::milliseconds within) const;

private:
    ProcessHandle(qint64 pid, int fd, std::optional<quint64> startTime, QString killProgram);
    // Without a pidfd: the pid still names the process the handle was opened on.
    [[nodiscard]] bool isSameProcess() const;
    [[nodiscard]] QCoro::Task<bool> hasEnded() const;

    qint64 m_pid = 0;
    int m_fd = -1; // -1: signalled through the kill program
    std::optional<quint64> m_startTime;
    QString m_killProgram;
};

struct ProcessHandle::Opened
{
    std::optional<ProcessHandle> handle;
    Failure failure = Failure::None;
};
