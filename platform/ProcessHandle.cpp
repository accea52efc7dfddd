#include "platform/ProcessHandle.h"

#include "core/ProcessRun.h"
#include "core/Sleep.h"
#include "platform/ProcessStart.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <csignal>
#include <memory>
#include <utility>

namespace {

// The kernel's highest pid; when it cannot be read, the largest the kernel ever allows.
qint64 pidMax()
{
    constexpr qint64 kernelLimit = 4'194'304;
    QFile file(QStringLiteral("/proc/sys/kernel/pid_max"));
    if (!file.open(QIODevice::ReadOnly))
        return kernelLimit;
    bool ok = false;
    const qint64 value = file.readAll().trimmed().toLongLong(&ok);
    return ok && value > 1 ? std::min(value, kernelLimit) : kernelLimit;
}

// A pidfd turns readable once its process has exited.
bool hasExited(int fd)
{
    pollfd watched{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (watched.revents & (POLLIN | POLLHUP)) != 0;
}

// Ended but not yet reaped by its parent: state Z in /proc/{pid}/stat, after the command's closing parenthesis.
bool isZombie(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = file.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 1).trimmed().startsWith('Z');
}

// Runs the kill program with its output where ours goes; the exit code, or none when it could not start.
QCoro::Task<std::optional<int>> runKillProgram(QString program, QString signal, qint64 pid)
{
    ProcessOptions options;
    options.captureOutput = false;
    options.captureError = false;
    const QStringList arguments{signal, QString::number(pid)};
    const ProcessResult run = co_await runProcess(program, arguments, options);
    co_return run.started && !run.crashed ? std::optional<int>(run.exitCode) : std::nullopt;
}

// How often the end of a process without a pidfd is looked for.
constexpr std::chrono::milliseconds endPoll{100};

// The notifier and the timer race; whichever comes first resumes the waiter, once.
struct EndWaitState
{
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *timer = nullptr;
    std::coroutine_handle<> waiter;
    bool ended = false;

    ~EndWaitState()
    {
        // Later: the state usually ends inside a call queued on one of them.
        notifier->deleteLater();
        timer->deleteLater();
    }

    EndWaitState() = default;
    EndWaitState(const EndWaitState &) = delete;
    EndWaitState &operator=(const EndWaitState &) = delete;

    void finish(bool hasEnded)
    {
        if (!waiter)
            return;
        ended = hasEnded;
        notifier->setEnabled(false);
        timer->stop();
        std::exchange(waiter, nullptr).resume();
    }
};

// co_await EndWait(fd, within): true the moment the pidfd's process has ended, false once `within` has passed.
class EndWait
{
public:
    EndWait(int fd, std::chrono::milliseconds within)
        : m_fd(fd)
        , m_within(within)
    {
    }
    [[nodiscard]] bool await_ready() const { return m_within.count() <= 0 || hasExited(m_fd); }
    void await_suspend(std::coroutine_handle<> waiter);
    [[nodiscard]] bool await_resume() const { return m_state ? m_state->ended : hasExited(m_fd); }

private:
    int m_fd;
    std::chrono::milliseconds m_within;
    std::shared_ptr<EndWaitState> m_state;
};

void EndWait::await_suspend(std::coroutine_handle<> waiter)
{
    m_state = std::make_shared<EndWaitState>();
    m_state->fd = m_fd;
    m_state->waiter = waiter;
    m_state->notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    m_state->timer = new QTimer;
    m_state->timer->setSingleShot(true);
    // A coarse timer may fire 5 % early: the wait is a promise to the process.
    m_state->timer->setTimerType(Qt::PreciseTimer);
    // Queued, and through a weak pointer: the resumed coroutine ends this wait and its state, which must not
    // happen inside the notifier's or the timer's emission, and a call still queued then finds nothing to do.
    const std::weak_ptr<EndWaitState> weak = m_state;
    QObject::connect(
        m_state->notifier, &QSocketNotifier::activated, m_state->notifier,
        [weak] {
            if (const auto state = weak.lock())
                state->finish(true);
        },
        Qt::QueuedConnection);
    QObject::connect(
        m_state->timer, &QTimer::timeout, m_state->timer,
        [weak] {
            if (const auto state = weak.lock())
                state->finish(hasExited(state->fd));
        },
        Qt::QueuedConnection);
    m_state->timer->start(m_within);
}

} // namespace

bool isActionablePid(qint64 pid)
{
    return pid > 1 && pid != QCoreApplication::applicationPid() && pid <= pidMax();
}

ProcessHandle::Opened ProcessHandle::open(qint64 pid, std::optional<quint64> startTime, const Signalling &how)
{
    const int fd = how.usePidfd ? ::pidfd_open(static_cast<pid_t>(pid), 0) : -1;
    if (fd < 0 && how.usePidfd && errno == ESRCH)
        return {std::nullopt, Failure::Gone};
    // Without a pidfd (none asked for, an old kernel, out of descriptors) nothing holds the process: the start
    // time, asked again before each signal, tells it from a later one with its pid.
    ProcessHandle handle(pid, fd, startTime, how.killProgram);
    // Read after the pidfd is open: from here on the pid cannot pass to another process unnoticed, so one look
    // tells whether the handle holds the listed process.
    const std::optional<quint64> started = processStartTime(pid);
    if (fd < 0 && !started)
        return {std::nullopt, Failure::Gone};
    if (startTime && started != startTime)
        return {std::nullopt, Failure::Replaced};
    return {std::move(handle), Failure::None};
}

ProcessHandle::ProcessHandle(qint64 pid, int fd, std::optional<quint64> startTime, QString killProgram)
    : m_pid(pid)
    , m_fd(fd)
    , m_startTime(startTime)
    , m_killProgram(std::move(killProgram))
{
}

ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : m_pid(other.m_pid)
    , m_fd(std::exchange(other.m_fd, -1))
    , m_startTime(other.m_startTime)
    , m_killProgram(std::move(other.m_killProgram))
{
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_pid = other.m_pid;
        m_fd = std::exchange(other.m_fd, -1);
        m_startTime = other.m_startTime;
        m_killProgram = std::move(other.m_killProgram);
    }
    return *this;
}

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProcessHandle::isSameProcess() const
{
    return !m_startTime || processStartTime(m_pid) == m_startTime;
}

QCoro::Task<int> ProcessHandle::signal(int number) const
{
    if (m_fd >= 0)
        co_return ::pidfd_send_signal(m_fd, number, nullptr, 0) == 0 ? 0 : errno;
    if (!isSameProcess())
        co_return ESRCH;
    const qint64 pid = m_pid;
    const std::optional<int> status = co_await runKillProgram(m_killProgram, QStringLiteral("-%1").arg(number), pid);
    if (status == 0)
        co_return 0;
    // The program says no more than that it failed: a process that is still there refused it.
    co_return isSameProcess() && processStartTime(pid) ? EPERM : ESRCH;
}

QCoro::Task<bool> ProcessHandle::hasEnded() const
{
    // A zombie has ended, though the kill program still finds it.
    if (!isSameProcess() || isZombie(m_pid))
        co_return true;
    const std::optional<int> status = co_await runKillProgram(m_killProgram, QStringLiteral("-0"), m_pid);
    co_return status != 0;
}

QCoro::Task<bool> ProcessHandle::ended(std::chrono::milliseconds within) const
{
    if (m_fd >= 0) {
        EndWait waiting(m_fd, within);
        co_return co_await waiting;
    }
    for (auto waited = std::chrono::milliseconds(0);; waited += endPoll) {
        if (co_await hasEnded())
            co_return true;
        if (waited >= within)
            co_return false;
        co_await sleepFor(endPoll);
    }
}
