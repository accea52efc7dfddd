#include "platform/ProcessHandle.h"

#include "platform/ProcessStart.h"

#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <csignal>
#include <utility>

ProcessHandle::Opened ProcessHandle::open(qint64 pid, std::optional<quint64> startTime)
{
    using Failure = Opened::Failure;
    const int fd = ::pidfd_open(static_cast<pid_t>(pid), 0);
    if (fd < 0)
        return {std::nullopt, errno == ESRCH ? Failure::Gone : Failure::Unsupported};
    ProcessHandle handle(pid, fd);
    // Read after the handle is open: from here on the pid cannot pass to another process unnoticed, so one look
    // tells whether the handle holds the listed process.
    if (startTime && processStartTime(pid) != startTime)
        return {std::nullopt, Failure::Replaced};
    return {std::move(handle), Failure::None};
}

ProcessHandle::ProcessHandle(qint64 pid, int fd)
    : m_pid(pid)
    , m_fd(fd)
{
}

ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : m_pid(other.m_pid)
    , m_fd(std::exchange(other.m_fd, -1))
{
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_pid = other.m_pid;
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int ProcessHandle::signal(int number) const
{
    return ::pidfd_send_signal(m_fd, number, nullptr, 0) == 0 ? 0 : errno;
}

bool ProcessHandle::hasEnded() const
{
    pollfd watched{m_fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (watched.revents & (POLLIN | POLLHUP)) != 0;
}

ProcessHandle::EndWait ProcessHandle::ended(std::chrono::milliseconds within) const
{
    return EndWait(*this, within);
}

// The notifier and the timer race; whichever comes first resumes the waiter, once.
struct ProcessHandle::EndWait::State
{
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *timer = nullptr;
    std::coroutine_handle<> waiter;
    bool ended = false;

    ~State()
    {
        // Later: the state usually ends inside a call queued on one of them.
        notifier->deleteLater();
        timer->deleteLater();
    }

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;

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

ProcessHandle::EndWait::EndWait(const ProcessHandle &handle, std::chrono::milliseconds within)
    : m_handle(handle)
    , m_within(within)
{
}

bool ProcessHandle::EndWait::await_ready() const
{
    return m_within.count() <= 0 || m_handle.hasEnded();
}

void ProcessHandle::EndWait::await_suspend(std::coroutine_handle<> waiter)
{
    m_state = std::make_shared<State>();
    m_state->fd = m_handle.m_fd;
    m_state->waiter = waiter;
    m_state->notifier = new QSocketNotifier(m_handle.m_fd, QSocketNotifier::Read);
    m_state->timer = new QTimer;
    m_state->timer->setSingleShot(true);
    // A coarse timer may fire 5 % early: the wait is a promise to the process.
    m_state->timer->setTimerType(Qt::PreciseTimer);
    // Queued, and through a weak pointer: the resumed coroutine ends this wait and its state, which must not
    // happen inside the notifier's or the timer's emission, and a call still queued then finds nothing to do.
    const std::weak_ptr<State> weak = m_state;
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
            if (const auto state = weak.lock()) {
                pollfd watched{state->fd, POLLIN, 0};
                state->finish(::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLIN | POLLHUP)) != 0);
            }
        },
        Qt::QueuedConnection);
    m_state->timer->start(m_within);
}

bool ProcessHandle::EndWait::await_resume() const
{
    return m_state ? m_state->ended : m_handle.hasEnded();
}
