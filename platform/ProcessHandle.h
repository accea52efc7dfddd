#pragma once

#include <QtGlobal>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

// A process held by a pidfd: a signal sent through it reaches that process or none, even once its pid has gone
// to another program, and its end can be waited for without polling.
class ProcessHandle
{
public:
    struct Opened;
    // Opens a handle on pid and checks, once it is open, that the pid still names the process that started at
    // `startTime` (none: any process).
    [[nodiscard]] static Opened open(qint64 pid, std::optional<quint64> startTime);

    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ~ProcessHandle();

    [[nodiscard]] qint64 pid() const { return m_pid; }
    // 0, or the errno: EPERM for another user's process, ESRCH for one that has ended and been reaped.
    [[nodiscard]] int signal(int number) const;
    // It has exited; a zombie, ended but not yet reaped by its parent, has.
    [[nodiscard]] bool hasEnded() const;

    // co_await handle.ended(within): true the moment the process has ended, false once `within` has passed
    // with it still running. Resumes from the calling thread's event loop.
    class EndWait;
    [[nodiscard]] EndWait ended(std::chrono::milliseconds within) const;

private:
    ProcessHandle(qint64 pid, int fd);

    qint64 m_pid = 0;
    int m_fd = -1;
};

struct ProcessHandle::Opened
{
    enum class Failure {
        None,
        Gone, // no process has that pid any more
        Replaced, // the pid names another process than the one that started at the given time
        Unsupported, // the kernel or the C library has no pidfds
    };
    std::optional<ProcessHandle> handle;
    Failure failure = Failure::None;
};

class ProcessHandle::EndWait
{
public:
    EndWait(const ProcessHandle &handle, std::chrono::milliseconds within);
    [[nodiscard]] bool await_ready() const;
    void await_suspend(std::coroutine_handle<> waiter);
    [[nodiscard]] bool await_resume() const;

private:
    struct State;
    const ProcessHandle &m_handle;
    std::chrono::milliseconds m_within;
    std::shared_ptr<State> m_state;
};
