#pragma once

#include <QTimer>

#include <chrono>
#include <coroutine>

// co_await sleepFor(duration): resumes on the calling thread's event loop once the time has passed,
// without blocking that thread.
class SleepFor
{
public:
    explicit SleepFor(std::chrono::milliseconds duration)
        : m_duration(duration)
    {
    }

    bool await_ready() const noexcept { return m_duration.count() <= 0; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        QTimer::singleShot(m_duration, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}

private:
    std::chrono::milliseconds m_duration;
};

[[nodiscard]] inline SleepFor sleepFor(std::chrono::milliseconds duration)
{
    return SleepFor(duration);
}
